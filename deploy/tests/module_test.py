# The staging check and the release order of the tembrel_frt_agent module, on releases made
# here: with their own list of files and without one (the older releases).
import hashlib
import importlib.util
import io
import os
import shutil
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = os.path.join(HERE, '..', 'ansible', 'roles', 'tembrel_frt_agent', 'library',
                      'tembrel_frt_agent.py')
spec = importlib.util.spec_from_file_location('tembrel_frt_agent', MODULE)
module = importlib.util.module_from_spec(spec)
spec.loader.exec_module(module)

RELEASE = 'tembrel-frt-agent-1.2.3'
VERIFY_OK = b'#!/bin/sh\nexit 0\n'
VERIFY_FAILS = b'#!/bin/sh\necho "installer-cli: error: Manifest line 3: no such file"\nexit 1\n'


def make_release(folder, with_list, backend=VERIFY_OK):
    '''A release tarball in FOLDER; returns its path.'''
    files = {'bin/install': b'\x7fELF' + b'x' * 5000, 'installer-cli': backend,
             'Manifest': b'release 1.2.3\n', 'product/bin/frt-agent': b'#!/bin/sh\n'}
    if with_list:
        lines = ['%s  ./%s' % (hashlib.sha256(data).hexdigest(), name)
                 for name, data in sorted(files.items())]
        files['share/release/files.sha256'] = ('\n'.join(lines) + '\n').encode()
    path = os.path.join(folder, RELEASE + '.tar.gz')
    with tarfile.open(path, 'w:gz') as tar:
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


class StagingCheck(unittest.TestCase):
    def unpacked(self, with_list, backend=VERIFY_OK):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        path = make_release(self.folder, with_list, backend)
        with tarfile.open(path) as tar:
            tar.extractall(self.folder)
        self.tree = os.path.join(self.folder, RELEASE)
        return module.Tarball(path, RELEASE)

    def problems(self, tarball):
        return module.check_tree(self.tree, tarball)

    def test_a_whole_release_passes(self):
        for with_list in (True, False):
            self.assertEqual(self.problems(self.unpacked(with_list)), [], with_list)

    def test_damage_is_found_with_the_list_and_without(self):
        damages = {
            'a file cut short': lambda t: open(os.path.join(t, 'bin/install'), 'r+b').truncate(100),
            'a file removed': lambda t: os.unlink(os.path.join(t, 'installer-cli')),
            'a file of the same size changed': lambda t: open(
                os.path.join(t, 'Manifest'), 'wb').write(b'release 1.2.4\n'),
        }
        for with_list in (True, False):
            for what, damage in damages.items():
                tarball = self.unpacked(with_list)
                damage(self.tree)
                found = self.problems(tarball)
                if what == 'a file of the same size changed' and not with_list:
                    continue  # without a list only sizes and the back-end's check count
                self.assertTrue(found, '%s, list %s' % (what, with_list))

    def test_a_file_beside_the_list_is_found(self):
        tarball = self.unpacked(True)
        open(os.path.join(self.tree, 'bin/planted'), 'w').close()
        self.assertIn('bin/planted is not in the release\'s list of files', self.problems(tarball))

    def test_without_a_list_the_back_end_checks_the_manifest(self):
        found = self.problems(self.unpacked(False, VERIFY_FAILS))
        self.assertEqual(len(found), 1)
        self.assertIn('Manifest line 3: no such file', found[0])

    def test_a_malformed_list_is_refused(self):
        for line in ('abc  ./bin/install', '%s  bin/install' % ('0' * 64),
                     '%s  ./../etc/passwd' % ('0' * 64)):
            with self.assertRaises(ValueError, msg=line):
                module.parse_file_list((line + '\n').encode())


class ReleaseOrder(unittest.TestCase):
    def test_releases_are_ordered_by_their_numbers(self):
        older_newer = [('6.9.9', '6.9.10'), ('6.9.23869.1147245', '6.9.23869.1147246'),
                       ('6.9.23869', '6.10.0'), ('6.9', '6.9.1')]
        for older, newer in older_newer:
            self.assertLess(module.version_key(older), module.version_key(newer))


if __name__ == '__main__':
    unittest.main()
