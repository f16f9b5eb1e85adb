#!/usr/bin/python3
# Stages, checks and installs, upgrades or removes Tembrel Ferrant for Containers on one host,
# in one task. Its action plugin (action_plugins/ beside this folder) runs on the controller
# around it: it copies the release tarball to the host when the host lacks it and fetches the
# log of a host that failed.

DOCUMENTATION = r'''
---
module: tembrel_frt_agent
short_description: Installs, upgrades or removes Tembrel Ferrant for Containers from its release tarball
description:
  - Stages the release tarball on the host and checks it, asks the release's own installer
    whether it would go ahead (C(bin/install --check)), and installs or upgrades the release
    (C(bin/install -i)) or removes the product (C(bin/install -r)), all in one task.
  - Staging converges. The tarball is unpacked into a temporary folder beside the release
    folder, checked, and only then renamed into place; a staged release that fails the check
    (files truncated or missing, say after a full disk) is staged again. The check is the
    release's own installer, C(bin/install --verify-release), which finds every file as the
    release's list of files (C(share/release/files.sha256), which must be the tarball's) says,
    with its SHA-256, and none besides; a release without that list is checked against the tarball's
    list of entries (every file there, of its size) and with C(installer-cli --verify
    Manifest). A signed release (C(files.sha256.minisig) beside the list) is staged only once
    its installer found the tree as signed; one that is not is refused with the installer's
    reason, and the folder it was unpacked into is removed.
  - A failing line of the installer's check (C(fail NAME) and its reason) refuses the host with
    that line's reason before anything changes; its warnings are shown as warnings.
  - A downgrade (the tarball's release older than the installed one) is refused unless
    I(allow_downgrade) is true.
  - The result is the installer's result file, read after it ran; the result file of an earlier
    run is removed first, so that it is never taken for this run's. When the installer wrote
    none (it was killed, say), the module waits until every process that the installer started
    has ended and asks the installed marker (C(installer-cli --release)) what the host has;
    C(changed) and C(failed) follow what is installed, not the installer's exit status alone.
  - The tarball itself is copied by the action plugin on the controller, only when the host
    does not have it with the same SHA-256 already.
options:
  tarball:
    description:
      - The release tarball on the controller, C(tembrel-frt-agent-VERSION.tar.gz) with its files
        under C(tembrel-frt-agent-VERSION/). It is copied to I(stage_dir) on the host (kept there,
        so that a rerun copies nothing).
    type: path
    required: true
  state:
    description:
      - C(present) installs the tarball's release, or upgrades to it; a host at that release
        already is left as it is. C(absent) removes the product (with the tarball's installer).
    type: str
    choices: [present, absent]
    default: present
  phase:
    description:
      - How far to go. C(stage) copies, unpacks and checks the release; C(check) also runs the
        installer's check and says what a change would do; C(change) also makes the change.
    type: str
    choices: [stage, check, change]
    default: change
  check_only:
    description:
      - The same as I(phase=check), kept for the role's variable of that name.
    type: bool
    default: false
  allow_downgrade:
    description:
      - Lets the tarball's release replace a newer installed one (a rollback).
    type: bool
    default: false
  force:
    description:
      - The installer's C(--force) (the back-end skips errors and does what it can).
    type: bool
    default: false
  repair:
    description:
      - A host at the tarball's release whose installed files differ from it (drift, as the
        back-end's C(installer-cli --drift Manifest) lists them) gets the release installed
        again through the back-end's transaction; edited configuration files are kept.
        Without it such a host is reported C(drifted) and left as it is.
    type: bool
    default: false
  public_key:
    description:
      - The release maker's minisign public key. The action plugin checks the release's
        signature with it on the controller, before anything is copied; the host never sees it.
    type: str
  stage_dir:
    description:
      - Where the host keeps the tarball, the unpacked release (a folder named after it) and
        the installer's result files of the last run (C(RELEASE.check.json),
        C(RELEASE.result.json)).
    type: path
    default: /var/tmp/tembrel-frt-agent
  log_path:
    description:
      - The installer's log on the host. In check mode the check logs to a temporary file
        instead, whose text is returned, so that the host's log stays as it is.
    type: path
    default: /var/log/tembrel-frt-agent.log
  failed_logs:
    description:
      - A folder on the controller where the log of a host that failed is put, as
        C(HOSTNAME.log). Unset, no log is fetched.
    type: path
  wait_timeout:
    description:
      - Seconds to wait, after an installer that wrote no result file, for the processes it
        started (a back-end finishing its job) before the installed release is read.
    type: int
    default: 300
  sha256:
    description:
      - Set by the action plugin (the tarball's SHA-256); not meant for playbooks, and
        required when the module runs without it.
    type: str
  upload:
    description:
      - Set by the action plugin (where it copied the tarball on the host); not meant for
        playbooks.
    type: path
notes:
  - Supports Ansible's check mode, in which nothing on the host changes. The tarball, when the
    host lacks it, is copied into a temporary folder, staged and checked there, and the folder
    is removed; the result says what a run would do (install, upgrade, downgrade, remove or
    nothing), and C(changed) whether it would change the host.
  - Supports C(--diff), the release installed before and after.
  - The host needs Python 3, C(tar) and C(sha256sum), and root.
requirements:
  - the release's own installer, C(bin/install), which comes with the tarball
author:
  - Tembrel
'''

EXAMPLES = r'''
- name: Roll out the release
  tembrel_frt_agent:
    tarball: /srv/releases/tembrel-frt-agent-6.9.23869.1147245.tar.gz
    failed_logs: "{{ playbook_dir }}/failed-hosts"

- name: Roll back to an older release
  tembrel_frt_agent:
    tarball: /srv/releases/tembrel-frt-agent-6.9.23869.1147244.tar.gz
    allow_downgrade: true

- name: Remove the product
  tembrel_frt_agent:
    tarball: /srv/releases/tembrel-frt-agent-6.9.23869.1147245.tar.gz
    state: absent
'''

RETURN = r'''
msg:
  description: What was done or would be done; when the host failed, the reason, once (the
    installer's, or tar's when the release could not be unpacked), its first line the cause,
    the details on the lines after it.
  returned: always
  type: str
  sample: upgraded 6.9.23869.1147245 to 6.9.23869.1147246
action:
  description: install, upgrade, downgrade, remove or none (nothing to do), as the host needs.
  returned: once the installer's check ran
  type: str
outcome:
  description: >-
    unchanged, installed, upgraded, downgraded, repaired, removed; drifted (at the release,
    files differ, I(repair) not set); staged (I(phase=stage));
    would install, would upgrade, would downgrade, would repair, would remove (check mode,
    I(phase=check) or I(check_only));
    refused (nothing changed: the check, or a downgrade not allowed); failed.
  returned: always
  type: str
version:
  description: The tarball's release.
  returned: always
  type: str
release_before:
  description: The release installed before the run; C(none) when no release is installed;
    C(unknown) when it cannot be told (a marker without a release, or the back-end's journal
    holding an unfinished job, see I(state_reason)).
  returned: once the installer's check ran
  type: str
release_after:
  description: The release installed after the run, as the installer's result file or, without
    one, the installed marker says; C(none) and C(unknown) as for I(release_before).
  returned: once the installer's check ran
  type: str
state_reason:
  description: Why the host's release is C(unknown).
  returned: when a release is unknown
  type: str
drift:
  description: The installed files that differ from the release (C(WHAT DESTINATION), WHAT
    one of missing, unreadable, changed, mode), configuration files not counted.
  returned: when the host has the tarball's release
  type: list
  elements: str
findings:
  description: The installer's check, one entry a line (name, status ok, warn or fail, detail).
  returned: once the installer's check ran
  type: list
  elements: dict
staged:
  description: Whether the release was unpacked (again) on this run.
  returned: always
  type: bool
exit_status:
  description: The installer's exit status (negative for a signal), of the change or else of
    the check.
  returned: once the installer ran
  type: int
log:
  description: The installer's log on the host.
  returned: always
  type: str
log_text:
  description: In check mode, the log of the check (the host's own log is not written). The
    action plugin puts it where I(failed_logs) says for a host that failed, and drops it from
    the result.
  returned: in check mode, once the installer's check ran (to the action plugin)
  type: str
log_fetched:
  description: Where the controller put the host's log (set by the action plugin), or null.
  returned: when the host failed
  type: str
elapsed:
  description: Seconds the task took, copy included (set by the action plugin).
  returned: always
  type: float
'''

import errno
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import tarfile
import tempfile
import time

from ansible.module_utils.basic import AnsibleModule

MARKER = '/usr/share/tembrel-frt-agent/Manifest'
JOURNAL = '/var/lib/tembrel-frt-agent/journal'
UNFINISHED = ('the back-end\'s journal %s holds an unfinished job: the installed release is not '
              'known until the next run of the installer undoes or finishes it' % JOURNAL)
# Files of older releases in the stage folder: the folder, the tarball, the result files.
STAGED_NAME = re.compile(r'^tembrel-frt-agent-([A-Za-z0-9._+~-]+?)'
                         r'(\.tar\.gz|\.check\.json|\.result\.json)?$')
FILE_LIST = 'share/release/files.sha256'
FILE_LIST_SIGNATURE = FILE_LIST + '.minisig'
RELEASE_NAME = re.compile(r'^tembrel-frt-agent-([A-Za-z0-9._+~-]+)\.tar\.gz$')
CHECK_PREFIX = '.tembrel-frt-agent-check.'
# An unpack left by a run that was stopped is swept once it is this old.
STALE_UNPACK_SECONDS = 3600


class Refusal(Exception):
    '''The host fails with this message; what is known so far goes with it.'''

    def __init__(self, msg, outcome='failed'):
        super(Refusal, self).__init__(msg)
        self.msg = msg
        self.outcome = outcome


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            digest.update(block)
    return digest.hexdigest()


def version_key(version):
    '''A key that orders releases: numbers as numbers, other parts as text after them.'''
    key = []
    for part in re.split(r'[.+~-]', version):
        key.append((0, int(part), '') if part.isdigit() else (1, 0, part))
    return key


def one_line(text):
    return '; '.join(line.strip() for line in text.splitlines() if line.strip())


def cause(first, details=()):
    '''A reason: its cause on the first line, each detail on a line after it.'''
    return '\n'.join([first] + [d for d in details if d])


def remove_tree(path):
    shutil.rmtree(path, ignore_errors=True)


class Tarball(object):
    '''The entries of the release's tarball under its top directory.'''

    def __init__(self, path, release):
        self.entries = {}
        self.file_list = None
        prefix = release + '/'
        with tarfile.open(path, 'r:gz') as tar:
            for member in tar:
                name = member.name.rstrip('/')
                if name == release:
                    continue
                if not name.startswith(prefix):
                    continue
                relative = name[len(prefix):]
                self.entries[relative] = member
                if relative == FILE_LIST and member.isfile():
                    self.file_list = tar.extractfile(member).read()


def unlisted_problems(tree, tarball):
    '''What is wrong with an unpacked release that has no list of its files (an older release):
    every entry of the tarball there, files of their size, and the back-end's check of the
    Manifest and what it names. A list of texts, empty when nothing.'''
    problems = []
    for relative, member in sorted(tarball.entries.items()):
        path = os.path.join(tree, relative)
        try:
            st = os.lstat(path)
        except OSError:
            problems.append('%s is missing' % relative)
            continue
        if member.isdir() and not os.path.isdir(path):
            problems.append('%s is not a folder' % relative)
        elif member.isfile() and (not os.path.isfile(path) or os.path.islink(path)):
            problems.append('%s is not a file' % relative)
        elif member.isfile() and st.st_size != member.size:
            problems.append('%s has %d bytes, not %d' % (relative, st.st_size, member.size))
    if problems:
        return problems
    try:
        run = subprocess.run([os.path.join(tree, 'installer-cli'), '--verify', 'Manifest'], cwd=tree,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=120)
        if run.returncode != 0:
            problems.append('installer-cli --verify Manifest: %s (exit status %d)'
                            % (one_line(run.stdout.decode('utf-8', 'replace')) or 'no output',
                               run.returncode))
    except (OSError, subprocess.TimeoutExpired) as e:
        problems.append('installer-cli --verify Manifest: %s' % e)
    return problems


def listed(tarball):
    '''Whether the release has a list of its files (or a signature of one) for its installer to
    check the tree against.'''
    return tarball.file_list is not None or FILE_LIST_SIGNATURE in tarball.entries


def unpack_problems(tree, tarball):
    '''What is wrong with TREE as an unpack of TARBALL that its installer does not see: the
    tree's list of files must be the tarball's; a release without one is checked as above.'''
    if not listed(tarball):
        return unlisted_problems(tree, tarball)
    if tarball.file_list is None:
        return []
    try:
        with open(os.path.join(tree, FILE_LIST), 'rb') as f:
            if f.read() != tarball.file_list:
                return ['%s differs from the tarball\'s' % FILE_LIST]
    except (IOError, OSError) as e:
        return ['%s: %s' % (FILE_LIST, e.strerror)]
    return []


def installer_verdict(tree):
    '''What the release's own installer says of the unpacked TREE (bin/install --verify-release:
    every file as its list says, none besides, and a signature by the key it trusts, or none
    when it trusts none): None when it found the tree as listed, else the reason.'''
    try:
        run = subprocess.run([os.path.join(tree, 'bin', 'install'), '--verify-release'], cwd=tree,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        return 'bin/install --verify-release: %s' % e
    if run.returncode == 0:
        return None
    said = run.stdout.decode('utf-8', 'replace')
    for line in said.splitlines():
        if line.startswith('fail medium: '):
            return line[len('fail medium: '):].strip()
    return 'bin/install --verify-release: %s (exit status %d)' % (one_line(said) or 'no output',
                                                                   run.returncode)


def whole(tree, tarball):
    '''Whether TREE is a whole, unchanged unpack of TARBALL.'''
    if unpack_problems(tree, tarball):
        return False
    return not listed(tarball) or installer_verdict(tree) is None


def nearest_folder(path):
    while not os.path.isdir(path):
        path = os.path.dirname(path)
    return path


class Host(object):
    def __init__(self, module):
        self.module = module
        p = module.params
        self.p = p
        name = os.path.basename(p['tarball'])
        match = RELEASE_NAME.match(name)
        if not match:
            module.fail_json(msg='%s is not named as a release tarball '
                                 '(tembrel-frt-agent-VERSION.tar.gz)' % p['tarball'])
        self.version = match.group(1)
        self.release = name[:-len('.tar.gz')]
        self.stage = p['stage_dir']
        self.tree = os.path.join(self.stage, self.release)
        self.staged_tarball = self.tree + '.tar.gz'
        self.check_mode = module.check_mode
        self.phase = 'check' if p['check_only'] and p['phase'] == 'change' else p['phase']
        self.removing = p['state'] == 'absent'
        self.scratch = None
        self.before = None
        self.result = dict(changed=False, version=self.version, staged=False, msg='',
                           log=p['log_path'])

    # -- staging ------------------------------------------------------------------------------

    def scratch_folder(self):
        '''A temporary folder of check mode, removed at the end.'''
        if self.scratch is None:
            # Beside the staging folder, so that not even its time changes.
            self.scratch = tempfile.mkdtemp(prefix=CHECK_PREFIX,
                                            dir=nearest_folder(os.path.dirname(self.stage)))
        return self.scratch

    def take_upload(self):
        upload = self.p['upload']
        if sha256_of(upload) != self.p['sha256']:
            raise Refusal('the copy of %s on the host differs from the controller\'s (SHA-256); '
                          'run again' % os.path.basename(self.p['tarball']))
        if self.check_mode:
            folder = os.path.dirname(upload)
            if not os.path.basename(folder).startswith(CHECK_PREFIX):
                raise Refusal('check mode takes the tarball from a temporary folder of its own')
            self.scratch = folder
            return upload
        os.chmod(upload, 0o600)
        os.rename(upload, self.staged_tarball)
        self.result['changed'] = True
        return self.staged_tarball

    def sweep(self):
        '''Unpacks that a stopped run left beside the release folder.'''
        now = time.time()
        prefix = '.' + self.release + '.'
        try:
            names = os.listdir(self.stage)
        except OSError:
            return
        for name in names:
            path = os.path.join(self.stage, name)
            try:
                old = now - os.lstat(path).st_mtime > STALE_UNPACK_SECONDS
            except OSError:
                continue
            if name.startswith(prefix) and old and os.path.isdir(path) and not os.path.islink(path):
                remove_tree(path)

    def unpack(self, tarball_path, tarball):
        '''Unpacks into a new folder beside the release folder (or in the scratch folder of
        check mode) and checks it; returns the folder of the checked release.'''
        where = self.scratch_folder() if self.check_mode else self.stage
        folder = tempfile.mkdtemp(prefix='.' + self.release + '.', dir=where)
        try:
            run = subprocess.run(['tar', '-xzf', tarball_path, '-C', folder, '--no-same-owner',
                                  self.release + '/'], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if run.returncode != 0:
                said = [line.strip() for line in run.stdout.decode('utf-8', 'replace').splitlines()
                        if line.strip() and 'Exiting with failure status' not in line]
                if len(said) > 2:
                    said[2:] = ['and %d more' % (len(said) - 2)]
                said = said or ['tar ended with status %d' % run.returncode]
                raise Refusal(cause('cannot unpack %s on the host: %s' % (
                    os.path.basename(tarball_path), said[0]), said[1:]))
            unpacked = os.path.join(folder, self.release)
            problems = unpack_problems(unpacked, tarball)
            said = None if problems or not listed(tarball) else installer_verdict(unpacked)
            if said and FILE_LIST_SIGNATURE in tarball.entries:
                # Not as its maker signed it: refused with the installer's reason alone.
                raise Refusal(said, outcome='refused')
            problems = problems or ([said] if said else [])
            if problems:
                raise Refusal(cause('the release unpacked from %s fails its check: %s' % (
                    os.path.basename(tarball_path), problems[0]), problems[1:5]))
            if self.check_mode:
                return unpacked
            if os.path.lexists(self.tree):
                os.rename(self.tree, os.path.join(folder, 'replaced'))
            os.rename(unpacked, self.tree)
        except BaseException:
            remove_tree(folder)
            raise
        remove_tree(folder)
        return self.tree

    def staged_release(self):
        '''The folder of a checked release of the tarball: the staged one, or a new one.'''
        if self.p['upload']:
            tarball_path = self.take_upload()
        else:
            tarball_path = self.staged_tarball
            try:
                same = sha256_of(tarball_path) == self.p['sha256']
            except (IOError, OSError):
                same = False
            if not same:
                raise Refusal('%s is not on the host as the controller has it; run again'
                              % tarball_path)
        try:
            tarball = Tarball(tarball_path, self.release)
        except (tarfile.TarError, EOFError, IOError, OSError, ValueError) as e:
            raise Refusal('cannot read %s on the host: %s' % (tarball_path, e))
        if not tarball.entries:
            raise Refusal('%s holds nothing under %s/' % (os.path.basename(tarball_path),
                                                          self.release))
        if not self.check_mode:
            self.sweep()
        if os.path.isdir(self.tree) and not os.path.islink(self.tree) and \
                whole(self.tree, tarball):
            return self.tree
        tree = self.unpack(tarball_path, tarball)
        self.result['staged'] = True
        if not self.check_mode:
            self.result['changed'] = True
        return tree

    # -- the installer ------------------------------------------------------------------------

    def clear(self, path):
        try:
            os.unlink(path)
        except OSError as e:
            if e.errno != errno.ENOENT:
                raise Refusal('cannot remove the result file of the last run %s: %s'
                              % (path, e.strerror))

    def read_result(self, path):
        try:
            with open(path, 'rb') as f:
                return json.loads(f.read().decode('utf-8', 'replace'))
        except (IOError, OSError, ValueError):
            return None

    def run_installer(self, tree, args, result_file, log_path):
        '''Runs bin/install in a session of its own and waits for it; returns (status, output).'''
        command = [os.path.join(tree, 'bin', 'install')] + args + [
            '--result-file=' + result_file, '--log-path', log_path]
        child = subprocess.Popen(command, cwd='/', stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 start_new_session=True)
        output = child.communicate()[0].decode('utf-8', 'replace')
        return child.returncode, child.pid, output

    def wait_for_group(self, group):
        '''Waits until no process of the installer's session is left (a back-end that goes on
        after its installer was killed), up to wait_timeout seconds. True when none is left.'''
        deadline = time.monotonic() + self.p['wait_timeout']
        while time.monotonic() < deadline:
            try:
                os.killpg(group, 0)
            except OSError as e:
                if e.errno == errno.ESRCH:
                    return True
            time.sleep(0.1)
        return False

    def unfinished_job(self):
        '''Whether the back-end's journal holds a job; the release is then "unknown".'''
        if os.path.lexists(JOURNAL):
            self.result['state_reason'] = UNFINISHED
            return True
        return False

    def installed_release(self, tree):
        '''What the installed marker names: a release, None without a marker, or "unknown".'''
        if self.unfinished_job():
            return 'unknown'
        if not os.path.lexists(MARKER):
            return None
        try:
            run = subprocess.run([os.path.join(tree, 'installer-cli'), '--release', MARKER],
                                 cwd=tree, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            return 'unknown'
        release = run.stdout.decode('utf-8', 'replace').strip()
        return release if run.returncode == 0 and release else 'unknown'

    def check(self, tree):
        '''Runs the installer's check; returns its result file's object.'''
        if self.check_mode:
            scratch = self.scratch_folder()
            check_file = os.path.join(scratch, 'check.json')
            log_path = os.path.join(scratch, 'check.log')
        else:
            check_file = self.tree + '.check.json'
            log_path = self.p['log_path']
            self.clear(check_file)
        args = ['--check'] + (['--remove'] if self.removing else [])
        status, _, output = self.run_installer(tree, args, check_file, log_path)
        if self.check_mode:
            try:
                with open(log_path, 'rb') as f:
                    self.result['log_text'] = f.read().decode('utf-8', 'replace')
            except (IOError, OSError):
                pass
        self.result['exit_status'] = status
        checked = self.read_result(check_file)
        if checked is None:
            raise Refusal('the installer\'s check wrote no result file (%s): %s'
                          % (self.status_text(status), one_line(output) or 'no output'))
        return checked

    @staticmethod
    def status_text(status):
        if status < 0:
            try:
                return 'killed by %s' % signal.Signals(-status).name
            except ValueError:
                return 'killed by signal %d' % -status
        return 'exit status %d' % status

    def drift(self, tree):
        '''The installed files that differ from the release (the back-end's --drift job), or
        None when that cannot be told.'''
        try:
            run = subprocess.run([os.path.join(tree, 'installer-cli'), '--drift', 'Manifest'],
                                 cwd=tree, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=600)
        except (OSError, subprocess.TimeoutExpired) as e:
            self.module.warn('cannot tell whether the installed files drifted: %s' % e)
            return None
        said = run.stdout.decode('utf-8', 'replace')
        if run.returncode != 0:
            self.module.warn('cannot tell whether the installed files drifted: %s'
                             % (one_line(said) or 'exit status %d' % run.returncode))
            return None
        return [line.strip() for line in said.splitlines() if line.strip()]

    def decide(self, checked, tree):
        '''The action the host needs after the check, or a Refusal.'''
        findings = checked.get('checks') or []
        self.result['findings'] = findings
        before = checked.get('installed_before')
        self.before = before
        pending = self.unfinished_job()
        self.result['release_before'] = 'unknown' if pending else before
        self.result['release_after'] = self.result['release_before']
        for finding in findings:
            if finding.get('status') == 'warn':
                self.module.warn('%s: %s' % (finding.get('name'), finding.get('detail')))
        if self.removing and before is None:
            return 'none'
        if not self.removing and before == self.version and not pending:
            drift = self.drift(tree)
            self.result['drift'] = drift or []
            if drift:
                return 'repair' if self.p['repair'] else 'drifted'
            return 'none'
        failing = ['%s' % f.get('detail') for f in findings if f.get('status') == 'fail']
        if failing or checked.get('exit_status') != 0:
            first = checked.get('reason') or (failing[0] if failing else
                                              'the installer\'s check ended with status %s'
                                              % checked.get('exit_status'))
            first_line = first.splitlines()[0] if first.strip() else first
            raise Refusal(cause(first, [f for f in failing if first_line not in f]),
                          outcome='refused')
        if self.removing:
            return 'remove'
        if before is None:
            return 'install'
        if before != 'unknown' and version_key(self.version) < version_key(before):
            if not self.p['allow_downgrade']:
                raise Refusal('a downgrade from %s to %s: refused unless allowed '
                              '(tembrel_frt_agent_allow_downgrade=true rolls back)'
                              % (before, self.version), outcome='refused')
            return 'downgrade'
        return 'upgrade'

    def describe(self, action, before):
        target = self.version
        return {
            'install': 'install %s' % target,
            'upgrade': 'upgrade %s to %s' % (before, target),
            'downgrade': 'downgrade %s to %s' % (before, target),
            'repair': 'repair %s' % target,
            'remove': 'remove %s' % before,
        }[action]

    def backend_details(self, done, reason):
        '''What the installer's result file DONE says of the back-end beyond REASON: that a
        signal ended its run (its status, 128 + N), and its last error lines not in REASON.'''
        if done is None:
            return []
        found = []
        for error in done.get('backend_errors') or []:
            if error not in found and error not in (reason or ''):
                found.append(error)
        found = found[-3:]
        status = done.get('backend_exit_status')
        if isinstance(status, int) and 128 < status < 160:
            found.insert(0, 'the back-end was %s' % self.status_text(128 - status))
        return found

    def change(self, tree, action):
        result_file = self.tree + '.result.json'
        log_path = self.p['log_path']
        self.clear(result_file)
        args = ['-r' if self.removing else '-i'] + (['-f'] if self.p['force'] else [])
        status, group, output = self.run_installer(tree, args, result_file, log_path)
        self.result['exit_status'] = status
        settled = self.wait_for_group(group)
        done = self.read_result(result_file)
        before = self.before
        if done is not None:
            after = done.get('installed_after')
            if self.unfinished_job():
                after = 'unknown'
        else:
            after = self.installed_release(tree)
        self.result['release_after'] = after
        self.result['changed'] = self.result['changed'] or after != before
        reached = after is None if self.removing else after == self.version
        outcome = {'install': 'installed', 'upgrade': 'upgraded', 'downgrade': 'downgraded',
                   'repair': 'repaired', 'remove': 'removed'}[action]
        has = 'the host has %s' % ('no release installed' if after is None else
                                   'an unknown release' if after == 'unknown' else after)
        if done is not None and done.get('outcome') == 'completed' and reached:
            self.result['outcome'] = outcome
            self.result['changed'] = True
            self.result['msg'] = self.describe(action, before).replace(action, outcome, 1)
            return
        if done is None:
            said = '%s and wrote no result file' % self.status_text(status)
            if reached:
                # Its back-end finished the job: the host is as wanted.
                self.result['outcome'] = outcome
                self.result['changed'] = True
                self.result['msg'] = '%s (the installer was %s; %s)' % (
                    self.describe(action, before).replace(action, outcome, 1), said, has)
                self.module.warn('the installer was %s' % said)
                return
            details = [has, self.result.get('state_reason')]
            if not settled:
                details.append('processes it started still ran after %d s'
                               % self.p['wait_timeout'])
            details.append('its output: %s' % (one_line(output)[-500:] or 'none'))
            first = 'the installer was %s' % said
        elif done.get('outcome') != 'completed':
            first = done.get('reason') or 'the installer ended with status %s (%s)' % (
                done.get('exit_status'), done.get('outcome'))
            details = [has, self.result.get('state_reason')]
        else:
            first = 'the installer completed, but the host has %s installed, not %s' % (
                'no release' if after is None else after,
                'none' if self.removing else self.version)
            details = [self.result.get('state_reason')]
        raise Refusal(cause(first, self.backend_details(done, first) + details))

    def prune(self, installed):
        '''Removes the staging of every release but the installed one and the one rolled out;
        after a removal, the removal's own staging as well (its result file stays).'''
        if installed == 'unknown':
            return
        keep = set() if self.removing else {self.version}
        if installed:
            keep.add(installed)
        try:
            names = os.listdir(self.stage)
        except OSError:
            return
        for name in names:
            match = STAGED_NAME.match(name)
            if not match or match.group(1) in keep:
                continue
            if match.group(1) == self.version and match.group(2) == '.result.json':
                continue
            path = os.path.join(self.stage, name)
            try:
                if os.path.isdir(path) and not os.path.islink(path):
                    remove_tree(path)
                else:
                    os.unlink(path)
            except OSError as e:
                self.module.warn('cannot remove the staged %s: %s' % (path, e.strerror))

    # -- the whole task -----------------------------------------------------------------------

    def run(self):
        tree = self.staged_release()
        if self.phase == 'stage':
            self.result['outcome'] = 'staged'
            self.result['msg'] = '%s staged in %s' % (self.release, self.stage)
            return
        checked = self.check(tree)
        action = self.decide(checked, tree)
        self.result['action'] = action
        before = self.before
        changing = self.phase == 'change' and not self.check_mode
        if action in ('none', 'drifted'):
            self.result['outcome'] = 'unchanged' if action == 'none' else 'drifted'
            if action == 'none':
                self.result['msg'] = 'nothing to do: %s' % (
                    'no release installed' if before is None else before + ' installed')
            else:
                drift = self.result['drift']
                self.result['msg'] = ('%d installed files differ from %s: %s%s; '
                                      'tembrel_frt_agent_repair=true installs it again' % (
                                          len(drift), self.version, ', '.join(drift[:3]),
                                          ', ...' if len(drift) > 3 else ''))
                self.module.warn(self.result['msg'])
            if changing:
                self.prune(self.result['release_before'])
            return
        if self.module._diff:
            self.result['diff'] = dict(
                before='release: %s\n' % (before or 'none') +
                ''.join('%s\n' % line for line in self.result.get('drift') or []),
                after='release: %s\n' % ('none' if self.removing else self.version),
                before_header=MARKER, after_header=MARKER)
        if not changing:
            self.result['outcome'] = 'would ' + action
            self.result['msg'] = 'would ' + self.describe(action, before)
            self.result['release_after'] = None if self.removing else self.version
            if self.check_mode:
                self.result['changed'] = True
            return
        self.change(tree, action)
        self.prune(self.result['release_after'])


def main():
    module = AnsibleModule(
        argument_spec=dict(
            tarball=dict(type='path', required=True),
            state=dict(type='str', choices=['present', 'absent'], default='present'),
            phase=dict(type='str', choices=['stage', 'check', 'change'], default='change'),
            check_only=dict(type='bool', default=False),
            allow_downgrade=dict(type='bool', default=False),
            force=dict(type='bool', default=False),
            repair=dict(type='bool', default=False),
            public_key=dict(type='str', no_log=False),
            stage_dir=dict(type='path', default='/var/tmp/tembrel-frt-agent'),
            log_path=dict(type='path', default='/var/log/tembrel-frt-agent.log'),
            failed_logs=dict(type='path'),
            wait_timeout=dict(type='int', default=300),
            sha256=dict(type='str'),
            upload=dict(type='path'),
        ),
        supports_check_mode=True,
    )
    if not module.params['sha256']:
        module.fail_json(msg='sha256 is required: the tarball\'s SHA-256 (the action plugin '
                             'sets it)', outcome='failed')
    host = Host(module)
    failure = None
    try:
        host.run()
    except Refusal as e:
        host.result['outcome'] = e.outcome
        failure = e.msg
    except (IOError, OSError) as e:
        host.result['outcome'] = 'failed'
        failure = '%s: %s' % (getattr(e, 'filename', None) or 'the host', e.strerror or e)
    finally:
        if host.scratch:
            remove_tree(host.scratch)
    # No release installed is "none", one that cannot be told "unknown": never null.
    for key in ('release_before', 'release_after'):
        if key in host.result and host.result[key] is None:
            host.result[key] = 'none'
    if failure is not None:
        module.fail_json(**dict(host.result, msg=failure))
    module.exit_json(**host.result)


if __name__ == '__main__':
    main()
