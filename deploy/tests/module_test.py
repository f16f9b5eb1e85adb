# The staging check and the release order of the tembrel_frt_agent module, on releases made
# here with the built installer (INSTALLER in the environment: the program bin/install) as
# their bin/install: with their own list of files and without one (the older releases); the
# controller's check of a release's signature (with minisign, when it is installed) and its
# probe; and the module's decisions on a host (release order, the upload's digest, a stale
# result file, the back-end's account in the result file, an unfinished job, check mode),
# without root.
import hashlib
import importlib.util
import io
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROLE = os.path.join(HERE, '..', 'ansible', 'roles', 'tembrel_frt_agent')


def load(name, path):
    found = importlib.util.spec_from_file_location(name, path)
    loaded = importlib.util.module_from_spec(found)
    found.loader.exec_module(loaded)
    return loaded


module = load('tembrel_frt_agent', os.path.join(ROLE, 'library', 'tembrel_frt_agent.py'))
action = load('tembrel_frt_agent_action', os.path.join(ROLE, 'action_plugins',
                                                       'tembrel_frt_agent.py'))
MINISIGN = shutil.which('minisign')
INSTALLER = os.environ.get('INSTALLER')

RELEASE = 'tembrel-frt-agent-1.2.3'
VERIFY_OK = b'#!/bin/sh\nexit 0\n'
VERIFY_FAILS = b'#!/bin/sh\necho "installer-cli: error: Manifest line 3: no such file"\nexit 1\n'


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def make_release(folder, with_list, backend=VERIFY_OK, installer=b'\x7fELF' + b'x' * 5000):
    '''A release tarball in FOLDER (its bin/install a stand-in that never runs unless INSTALLER
    gives the program's bytes); returns its path.'''
    files = {'bin/install': installer, 'installer-cli': backend,
             'Manifest': b'release 1.2.3\n', 'product/bin/frt-agent': b'#!/bin/sh\n'}
    if with_list:
        lines = ['%s  ./%s' % (hashlib.sha256(data).hexdigest(), name)
                 for name, data in sorted(files.items())]
        files['share/release/files.sha256'] = ('\n'.join(lines) + '\n').encode()
    path = os.path.join(folder, RELEASE + '.tar.gz')
    with tarfile.open(path, 'w:gz', compresslevel=1) as tar:
        folders = set()
        for name in sorted(files):
            parts = name.split('/')[:-1]
            for i in range(1, len(parts) + 1):
                folders.add('/'.join(parts[:i]))
        for name in [''] + sorted(folders):
            info = tarfile.TarInfo((RELEASE + '/' + name).rstrip('/'))
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
            tar.addfile(info)
        for name, data in sorted(files.items()):
            info = tarfile.TarInfo(RELEASE + '/' + name)
            info.size = len(data)
            info.mode = 0o755
            tar.addfile(info, io.BytesIO(data))
    return path


@unittest.skipUnless(INSTALLER, 'INSTALLER names no built installer')
class StagingCheck(unittest.TestCase):
    '''The staged tree as its own installer (bin/install --verify-release) and the module find
    it.'''

    @classmethod
    def setUpClass(cls):
        # Each kind of release is made once (the installer is large) and unpacked afresh.
        cls.releases = tempfile.mkdtemp()
        cls.made = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.releases)

    def unpacked(self, with_list, backend=VERIFY_OK):
        kind = (with_list, backend)
        if kind not in self.made:
            folder = os.path.join(self.releases, str(len(self.made)))
            os.mkdir(folder)
            with open(INSTALLER, 'rb') as f:
                self.made[kind] = make_release(folder, with_list, backend, f.read())
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        with tarfile.open(self.made[kind]) as tar:
            tar.extractall(self.folder)
        self.tree = os.path.join(self.folder, RELEASE)
        return module.Tarball(self.made[kind], RELEASE)

    def test_a_whole_release_passes(self):
        for with_list in (True, False):
            tarball = self.unpacked(with_list)
            self.assertEqual(module.unpack_problems(self.tree, tarball), [], with_list)
            self.assertTrue(module.whole(self.tree, tarball), with_list)
        self.assertIsNone(module.installer_verdict(self.tree))

    def test_damage_is_found_with_the_list_and_without(self):
        damages = {
            'a file cut short': lambda t: os.truncate(os.path.join(t, 'bin/install'), 100),
            'a file removed': lambda t: os.unlink(os.path.join(t, 'installer-cli')),
            'a file of the same size changed': lambda t: write(os.path.join(t, 'Manifest'),
                                                               b'release 1.2.4\n'),
            'a file added': lambda t: write(os.path.join(t, 'bin/planted'), b''),
        }
        for with_list in (True, False):
            for what, damage in damages.items():
                tarball = self.unpacked(with_list)
                damage(self.tree)
                if not with_list and what in ('a file of the same size changed', 'a file added'):
                    continue  # without a list only sizes and the back-end's check count
                self.assertFalse(module.whole(self.tree, tarball), '%s, list %s' % (what, with_list))

    def test_the_installer_says_what_differs_from_the_list(self):
        # bin/install itself stays whole here: it is the one that answers.
        cases = [
            (lambda t: write(os.path.join(t, 'Manifest'), b'release 1.2.4\n'),
             'Manifest differs from the tree\'s list of its files'),
            (lambda t: os.unlink(os.path.join(t, 'installer-cli')),
             'installer-cli of the tree\'s list of its files is missing'),
            (lambda t: write(os.path.join(t, 'bin/planted'), b''),
             'bin/planted is not in the tree\'s list of its files'),
        ]
        for damage, said in cases:
            tarball = self.unpacked(True)
            damage(self.tree)
            self.assertEqual(module.unpack_problems(self.tree, tarball), [], said)
            self.assertEqual(module.installer_verdict(self.tree), said)

    def test_a_list_that_is_not_the_tarballs_is_found_before_the_installer_runs(self):
        # A tree staged from another tarball of the same name, whole as its own list says.
        tarball = self.unpacked(True)
        tarball.file_list += b'\n'
        self.assertEqual(module.unpack_problems(self.tree, tarball),
                         ['share/release/files.sha256 differs from the tarball\'s'])
        self.assertFalse(module.whole(self.tree, tarball))

    def test_a_malformed_list_is_refused_by_the_installer(self):
        for line in ('abc  ./bin/install', '%s  bin/install' % ('0' * 64),
                     '%s  ./../etc/passwd' % ('0' * 64)):
            tarball = self.unpacked(True)
            write(os.path.join(self.tree, module.FILE_LIST), (line + '\n').encode())
            tarball.file_list = (line + '\n').encode()
            self.assertEqual(module.installer_verdict(self.tree),
                             'line 1 of the tree\'s list of its files share/release/files.sha256 '
                             'is not "SHA-256  ./PATH"', line)

    def test_without_a_list_the_back_end_checks_the_manifest(self):
        tarball = self.unpacked(False, VERIFY_FAILS)
        found = module.unpack_problems(self.tree, tarball)
        self.assertEqual(len(found), 1)
        self.assertIn('Manifest line 3: no such file', found[0])


class ReleaseOrder(unittest.TestCase):
    def test_releases_are_ordered_by_their_numbers(self):
        older_newer = [('6.9.9', '6.9.10'), ('6.9.23869.1147245', '6.9.23869.1147246'),
                       ('6.9.23869', '6.10.0'), ('6.9', '6.9.1')]
        for older, newer in older_newer:
            self.assertLess(module.version_key(older), module.version_key(newer))


def minisign_key(folder, name):
    '''A minisign key pair without a password: (public key file, secret key file).'''
    public, secret = os.path.join(folder, name + '.pub'), os.path.join(folder, name + '.key')
    subprocess.run([MINISIGN, '-G', '-W', '-p', public, '-s', secret], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return public, secret


def minisign_sign(secret, path):
    subprocess.run([MINISIGN, '-S', '-s', secret, '-m', path, '-t', 'test'], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


@unittest.skipUnless(MINISIGN, 'minisign is not installed')
class ReleaseSignature(unittest.TestCase):
    '''SHA256SUMS.minisig beside the tarball, or the signed list of files inside it.'''

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.public, self.secret = minisign_key(self.folder, 'maker')
        self.other, _ = minisign_key(self.folder, 'other')

    def check(self, tarball, key=None):
        data = read(tarball)
        members = action.release_members(data, RELEASE)
        action.check_release_signature(read(key or self.public).decode(), tarball, data, members)

    def sums(self, tarball, data=None):
        sums = os.path.join(os.path.dirname(tarball), 'SHA256SUMS')
        with open(sums, 'w') as f:
            f.write('%s  %s\n' % (hashlib.sha256(data or read(tarball)).hexdigest(),
                                  os.path.basename(tarball)))
        minisign_sign(self.secret, sums)
        return sums

    def signed_tree(self, tamper=None):
        '''A release whose list of files is signed; TAMPER(tree) changes it after signing.'''
        tarball = make_release(self.folder, True)
        with tarfile.open(tarball) as tar:
            tar.extractall(self.folder)
        tree = os.path.join(self.folder, RELEASE)
        minisign_sign(self.secret, os.path.join(tree, 'share/release/files.sha256'))
        if tamper:
            tamper(tree)
        os.unlink(tarball)
        with tarfile.open(tarball, 'w:gz') as tar:
            tar.add(tree, RELEASE)
        return tarball

    def refused(self, tarball, text, key=None):
        with self.assertRaises(action.BadSignature) as caught:
            self.check(tarball, key)
        self.assertIn(text, str(caught.exception))

    def test_sha256sums_signed_by_the_key_passes_and_everything_else_is_refused(self):
        tarball = make_release(self.folder, True)
        sums = self.sums(tarball)
        self.check(tarball)
        self.refused(tarball, 'signed with another key', key=self.other)
        # The tarball changed after SHA256SUMS was signed.
        with open(tarball, 'ab') as f:
            f.write(b'\0')
        self.refused(tarball, 'its SHA-256 differs')
        # SHA256SUMS made again over the changed tarball, its signature the old one.
        signature = read(sums + '.minisig')
        self.sums(tarball)
        with open(sums + '.minisig', 'wb') as f:
            f.write(signature)
        self.refused(tarball, 'does not match its signature')
        with open(sums + '.minisig', 'w') as f:
            f.write('untrusted comment: x\nnot base64\n')
        self.refused(tarball, 'no minisign signature')

    def test_the_trees_signed_list_is_checked_without_sha256sums(self):
        self.check(self.signed_tree())
        self.refused(self.signed_tree(), 'signed with another key', key=self.other)

        def changed(tree):
            with open(os.path.join(tree, 'Manifest'), 'ab') as f:
                f.write(b'# changed\n')

        def planted(tree):
            with open(os.path.join(tree, 'bin', 'planted'), 'w') as f:
                f.write('x')

        def signature_removed(tree):
            os.unlink(os.path.join(tree, 'share/release/files.sha256.minisig'))

        def list_made_again(tree):
            changed(tree)
            path = os.path.join(tree, 'share/release/files.sha256')
            text = read(path).decode().replace(
                hashlib.sha256(b'release 1.2.3\n').hexdigest(),
                hashlib.sha256(b'release 1.2.3\n# changed\n').hexdigest())
            with open(path, 'w') as f:
                f.write(text)

        for tamper, text in ((changed, 'Manifest in'), (planted, 'bin/planted in'),
                             (signature_removed, 'is not signed'),
                             (list_made_again, 'does not match its signature')):
            self.refused(self.signed_tree(tamper), text)

    def test_a_key_that_is_no_minisign_key_is_refused(self):
        tarball = make_release(self.folder, True)
        for text in ('RWQ', 'not a key', ''):
            with self.assertRaises(action.BadSignature) as caught:
                action.minisign_key(text)
            self.assertIn('tembrel_frt_agent_public_key', str(caught.exception))
        # The whole public key file and its base64 line alone are the same key.
        line = read(self.public).decode().splitlines()[-1]
        self.assertEqual(action.minisign_key(line), action.minisign_key(read(self.public).decode()))
        self.sums(tarball)
        self.check(tarball)


class Probe(unittest.TestCase):
    '''What the one probe of an unchanged rerun takes for a host at the release.'''

    def test_only_a_host_with_every_file_as_released_is_done_after_the_probe(self):
        files = {'/usr/bin/a': ('1' * 64, 0o755), '/usr/share/b': ('2' * 64, 0o644)}
        marker = '9' * 64

        def probe(journal='', a='1' * 64, mode_b='644', kind_b='regular file'):
            return ('\n'.join(['', ':journal'] + ([journal] if journal else []) + [
                ':files', '%s  %s' % (marker, action.MARKER), '%s  /usr/bin/a' % a,
                '%s  /usr/share/b' % ('2' * 64), ':modes', '644 regular file %s' % action.MARKER,
                '755 regular file /usr/bin/a', '%s %s /usr/share/b' % (mode_b, kind_b)]) + '\n')

        cases = [('as released', probe(), True),
                 ('a job unfinished', probe(journal='yes'), False),
                 ('a file changed', probe(a='3' * 64), False),
                 ('a mode changed', probe(mode_b='600'), False),
                 ('a link in place of a file', probe(kind_b='symbolic link'), False),
                 ('another release', probe().replace(marker, '8' * 64), False),
                 ('no answer', '', False)]
        for name, out, wanted in cases:
            self.assertEqual(action.host_as_released(action.read_probe(out), files, marker),
                             wanted, name)
        # A removal has nothing to do only where neither the record nor a job is there.
        without = '\n'.join(['', ':journal', ':files', ':modes']) + '\n'
        for name, out, wanted in [('no release', without, True),
                                  ('a release', probe(), False),
                                  ('a job unfinished', without.replace(':files', 'yes\n:files'),
                                   False),
                                  ('no answer', '', False)]:
            self.assertEqual(action.host_without_release(action.read_probe(out)), wanted, name)


class FakeModule(object):
    '''What the module's Host takes of AnsibleModule.'''

    def __init__(self, folder, version, check_mode=False, **params):
        self.params = dict(tarball=os.path.join(folder, 'tembrel-frt-agent-%s.tar.gz' % version),
                           state='present', phase='change', check_only=False,
                           allow_downgrade=False, force=False, repair=False,
                           stage_dir=os.path.join(folder, 'stage'),
                           log_path=os.path.join(folder, 'log'), wait_timeout=60, sha256=None,
                           upload=None)
        self.params.update(params)
        self.check_mode = check_mode
        self._diff = False
        self.warnings = []

    def warn(self, msg):
        self.warnings.append(msg)

    def fail_json(self, **kwargs):
        raise AssertionError('fail_json: %s' % kwargs)


class HostDecisions(unittest.TestCase):
    '''The module's decisions on a host, without root: the host's record and journal are paths
    of the test's own.'''

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        os.mkdir(os.path.join(self.folder, 'stage'))
        saved = module.MARKER, module.JOURNAL
        self.addCleanup(lambda: (setattr(module, 'MARKER', saved[0]),
                                 setattr(module, 'JOURNAL', saved[1])))
        module.MARKER = os.path.join(self.folder, 'marker')
        module.JOURNAL = os.path.join(self.folder, 'journal')

    def host(self, version, **kwargs):
        return module.Host(FakeModule(self.folder, version, **kwargs))

    def test_releases_are_compared_by_their_numbers(self):
        checked = lambda before: {'installed_before': before, 'checks': [], 'exit_status': 0}
        self.assertEqual('upgrade', self.host('6.9.10').decide(checked('6.9.9'), None))
        self.assertEqual('upgrade', self.host('6.10').decide(checked('6.9.99'), None))
        with self.assertRaises(module.Refusal) as refused:
            self.host('6.9.99').decide(checked('6.10'), None)
        self.assertIn('a downgrade from 6.10 to 6.9.99', refused.exception.msg)
        allowed = self.host('6.9.99', allow_downgrade=True)
        self.assertEqual('downgrade', allowed.decide(checked('6.10'), None))

    def test_an_upload_that_differs_from_the_controllers_is_not_staged(self):
        upload = os.path.join(self.folder, 'upload')
        with open(upload, 'wb') as f:
            f.write(b'what arrived')
        host = self.host('1.2.3', upload=upload,
                         sha256=hashlib.sha256(b'what was sent').hexdigest())
        with self.assertRaises(module.Refusal) as refused:
            host.take_upload()
        self.assertIn('differs from the controller', refused.exception.msg)
        self.assertFalse(os.path.exists(host.staged_tarball))

    def tree(self, script):
        '''A tree whose bin/install is the shell SCRIPT; RESULT in it writes its standard input
        to the result file it was given.'''
        tree = os.path.join(self.folder, 'tree')
        os.makedirs(os.path.join(tree, 'bin'), exist_ok=True)
        path = os.path.join(tree, 'bin', 'install')
        write(path, ('#!/bin/sh\nfor a; do case $a in --result-file=*) f=${a#*=} ;; esac; done\n'
                     + script.replace('RESULT', 'cat >"$f"')).encode())
        os.chmod(path, 0o755)
        return tree

    # The back-end's failure as the result file has it, for a host that installs 1.2.3.
    FAILED = ('{"outcome": "failed", "exit_status": 1, "installed_after": %s, '
              '"reason": "Error during configuration.\\ninstaller-cli: error: c", '
              '"backend_exit_status": 137, "backend_errors": ["installer-cli: error: a", '
              '"installer-cli: error: b", "installer-cli: error: c"]}')

    def test_the_back_ends_account_is_the_result_files(self):
        host = self.host('1.2.3')
        host.before = None
        write(host.p['log_path'], b'x: installer-cli: error: in the log only\n')
        tree = self.tree('RESULT <<\'EOF\'\n%s\nEOF\nexit 1\n' % (self.FAILED % 'null'))
        with self.assertRaises(module.Refusal) as refused:
            host.change(tree, 'install')
        self.assertEqual(['Error during configuration.', 'installer-cli: error: c',
                          'the back-end was killed by SIGKILL', 'installer-cli: error: a',
                          'installer-cli: error: b', 'the host has no release installed'],
                         refused.exception.msg.splitlines())

    def test_while_the_journal_holds_a_job_every_read_says_the_release_is_unknown(self):
        write(module.MARKER, b'release 1.2.2\n')
        write(module.JOURNAL, b'installer-cli journal 1\n')
        host = self.host('1.2.3')
        checked = {'installed_before': '1.2.2', 'checks': [], 'exit_status': 0}
        self.assertEqual('upgrade', host.decide(checked, None))
        self.assertEqual(('unknown', module.UNFINISHED),
                         (host.result['release_before'], host.result['state_reason']))
        # After a run that failed, with its result file and without one (the installer
        # killed): never the marker's release.
        for said, script in [('its result', 'RESULT <<\'EOF\'\n%s\nEOF\nexit 1\n'
                              % (self.FAILED % '"1.2.2"')),
                             ('no result', 'kill -KILL $$\n')]:
            host = self.host('1.2.3')
            host.before = '1.2.2'
            with self.assertRaises(module.Refusal) as refused:
                host.change(self.tree(script), 'upgrade')
            self.assertEqual('unknown', host.result['release_after'], said)
            self.assertIn('the host has an unknown release\n' + module.UNFINISHED,
                          refused.exception.msg, said)
            self.assertNotIn('the host has 1.2.2', refused.exception.msg, said)

    def test_a_result_file_left_by_an_earlier_run_is_not_taken_for_this_one(self):
        host = self.host('1.2.3')
        tree = self.tree('echo "cannot start"\nexit 1\n')
        with open(host.tree + '.result.json', 'w') as f:
            f.write('{"outcome": "completed", "exit_status": 0, "installed_after": "1.2.3"}')
        host.before = None
        with self.assertRaises(module.Refusal) as refused:
            host.change(tree, 'install')
        self.assertIn('wrote no result file', refused.exception.msg)
        self.assertNotEqual('installed', host.result.get('outcome'))

    def test_check_mode_reports_the_change_it_would_make(self):
        for before, outcome in [(None, 'would install'), ('1.2.2', 'would upgrade')]:
            host = self.host('1.2.3', check_mode=True)
            host.staged_release = lambda: None
            host.check = lambda tree, before=before: {'installed_before': before, 'checks': [],
                                                      'exit_status': 0}
            host.run()
            self.assertEqual(outcome, host.result['outcome'])
            self.assertTrue(host.result['changed'], outcome)


if __name__ == '__main__':
    unittest.main()
