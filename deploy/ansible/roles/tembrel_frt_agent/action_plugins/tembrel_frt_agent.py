# The controller's side of the tembrel_frt_agent module (its documentation is the module's):
# it checks the release's signature when a public key is given, probes the host, copies the
# release tarball to the host when the host lacks it, runs the module once, and fetches the log
# of a host that failed. The probe is one ssh command (the staged tarball's SHA-256, the
# back-end's journal, the installed record and files with their SHA-256 and modes): a host
# already at the release with its files as the release has them is done there. The copy is one
# ssh command that streams the tarball into a file (the module checks its SHA-256 and renames it
# into place): no Python on the host and no temporary folder of Ansible's for either.

import base64
import binascii
import hashlib
import io
import os
import re
import shlex
import tarfile
import time

from ansible.errors import AnsibleConnectionFailure, AnsibleError
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.plugins.action import ActionBase

RELEASE_NAME = re.compile(r'^tembrel-frt-agent-[A-Za-z0-9._+~-]+\.tar\.gz$')
CHECK_PREFIX = '.tembrel-frt-agent-check.'
DEFAULT_STAGE = '/var/tmp/tembrel-frt-agent'
MARKER = '/usr/share/tembrel-frt-agent/Manifest'
JOURNAL = '/var/lib/tembrel-frt-agent/journal'
FILE_LIST = 'share/release/files.sha256'
SIGNATURE = '.minisig'


class BadSignature(Exception):
    pass


def minisign_key(text):
    '''(key id, Ed25519 public key) of a minisign public key: its base64 line, or the whole
    file with its comment line.'''
    lines = [line.strip() for line in text.strip().splitlines()
             if line.strip() and not line.startswith('untrusted comment:')]
    try:
        raw = base64.b64decode(lines[-1] if lines else '', validate=True)
    except (binascii.Error, ValueError):
        raw = b''
    if len(raw) != 42 or raw[:2] != b'Ed':
        raise BadSignature('tembrel_frt_agent_public_key is no minisign public key (Ed25519, '
                           'the base64 line that begins with RWQ)')
    return raw[2:10], raw[10:]


def minisign_verify(key, data, signature, what):
    '''Checks the minisign SIGNATURE (the .minisig file's bytes) of DATA with KEY.'''
    # ansible-core needs the cryptography package itself.
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
    lines = signature.decode('utf-8', 'replace').splitlines()
    try:
        raw = base64.b64decode(lines[1].strip(), validate=True)
        trusted = lines[2]
        global_sig = base64.b64decode(lines[3].strip(), validate=True)
    except (IndexError, binascii.Error, ValueError):
        raise BadSignature('%s.minisig is no minisign signature' % what)
    if len(raw) != 74 or raw[:2] not in (b'Ed', b'ED') or not trusted.startswith(
            'trusted comment: ') or len(global_sig) != 64:
        raise BadSignature('%s.minisig is no minisign signature' % what)
    key_id, public = key
    if raw[2:10] != key_id:
        raise BadSignature('%s is signed with another key (id %s) than '
                           'tembrel_frt_agent_public_key (id %s)'
                           % (what, raw[9:1:-1].hex().upper(), key_id[::-1].hex().upper()))
    message = hashlib.blake2b(data, digest_size=64).digest() if raw[:2] == b'ED' else data
    verifier = Ed25519PublicKey.from_public_bytes(public)
    try:
        verifier.verify(raw[10:], message)
        verifier.verify(global_sig, raw[10:] + trusted[len('trusted comment: '):].encode())
    except InvalidSignature:
        raise BadSignature('%s does not match its signature %s.minisig: it is not as the '
                           'holder of tembrel_frt_agent_public_key signed it' % (what, what))


def check_release_signature(key_text, tarball, data, members):
    '''Refuses (BadSignature) a release that is not as the holder of the key signed it:
    SHA256SUMS.minisig beside the tarball when there is one, else the release's signed list of
    files, which must then name every file of the tarball with its SHA-256.'''
    key = minisign_key(key_text)
    name = os.path.basename(tarball)
    sums = os.path.join(os.path.dirname(tarball), 'SHA256SUMS')
    if os.path.exists(sums + SIGNATURE):
        try:
            with open(sums, 'rb') as f:
                listed = f.read()
            with open(sums + SIGNATURE, 'rb') as f:
                signature = f.read()
        except (IOError, OSError) as e:
            raise BadSignature('cannot read %s: %s' % (e.filename, e.strerror))
        minisign_verify(key, listed, signature, sums)
        digest = hashlib.sha256(data).hexdigest()
        for line in listed.decode('utf-8', 'replace').splitlines():
            words = line.split()
            if len(words) == 2 and words[1].lstrip('*') == name:
                if words[0].lower() != digest:
                    raise BadSignature('%s is not the tarball that %s names (its SHA-256 differs)'
                                       % (tarball, sums))
                return
        raise BadSignature('%s does not name %s' % (sums, name))
    if FILE_LIST + SIGNATURE not in members or FILE_LIST not in members:
        raise BadSignature('%s is not signed: neither %s.minisig beside it nor %s.minisig in it'
                           % (name, sums, FILE_LIST))
    minisign_verify(key, members[FILE_LIST], members[FILE_LIST + SIGNATURE], FILE_LIST)
    listed = {}
    for line in members[FILE_LIST].decode('utf-8', 'replace').splitlines():
        match = re.match(r'^([0-9a-f]{64})  \./(.+)$', line)
        if not match:
            raise BadSignature('%s has a line that is not "SHA256  ./PATH"' % FILE_LIST)
        listed[match.group(2)] = match.group(1)
    for path, content in sorted(members.items()):
        if path in (FILE_LIST, FILE_LIST + SIGNATURE):
            continue
        if listed.get(path) != hashlib.sha256(content).hexdigest():
            raise BadSignature('%s in %s is not as its signed %s lists it' % (path, name, FILE_LIST))
    missing = sorted(set(listed) - set(members))
    if missing:
        raise BadSignature('%s in %s is missing (its signed %s lists it)'
                           % (missing[0], name, FILE_LIST))


def release_members(data, release):
    '''The regular files of the tarball under RELEASE/, by their path below it; a tarball that
    holds anything else as a file (a link, a device) counts it with empty content.'''
    members = {}
    prefix = release + '/'
    with tarfile.open(fileobj=io.BytesIO(data), mode='r:gz') as tar:
        for member in tar:
            if not member.name.startswith(prefix) or member.isdir():
                continue
            content = tar.extractfile(member).read() if member.isfile() else b''
            members[member.name[len(prefix):]] = content
    return members


def installed_files(members):
    '''What the release installs but configuration: {DESTINATION: (SHA-256, MODE)}, and the
    SHA-256 of its Manifest (the installed record is a copy of it); None without a Manifest.'''
    manifest = members.get('Manifest')
    if manifest is None:
        return None, None
    files = {}
    section = None
    for line in manifest.decode('utf-8', 'replace').splitlines():
        line = line.strip()
        if not line or line.startswith('#') or line.startswith('release '):
            continue
        if line.startswith('['):
            section = line.strip('[]')
            continue
        words = line.split()
        if len(words) != 3 or words[0] == '-' or section == 'config':
            continue
        if words[0] not in members:
            return None, None
        files[words[1]] = (hashlib.sha256(members[words[0]]).hexdigest(), int(words[2], 8))
    return files, hashlib.sha256(manifest).hexdigest()


def probe_command(staged, files):
    paths = ' '.join(shlex.quote(path) for path in [MARKER] + sorted(files))
    return ('sha256sum -- %s 2>/dev/null; echo :journal; { [ -e %s ] || [ -L %s ]; } && echo yes;'
            ' echo :files; sha256sum -- %s 2>/dev/null; echo :modes;'
            ' stat -c "%%a %%F %%n" -- %s 2>/dev/null; true'
            % (shlex.quote(staged), JOURNAL, JOURNAL, paths, paths))


def read_probe(out):
    '''{section: [lines]} of the probe's output.'''
    sections = {'': []}
    current = ''
    for line in out.splitlines():
        if line in (':journal', ':files', ':modes'):
            current = line[1:]
            sections[current] = []
        else:
            sections[current].append(line)
    return sections


def host_without_release(sections):
    '''Whether the probe shows no release installed and no job unfinished.'''
    if sections.get('journal') or 'modes' not in sections:
        return False
    return not any(line.endswith(' ' + MARKER) for line in sections['modes'] + sections['files'])


def host_as_released(sections, files, manifest_sum):
    '''Whether the probe shows the release installed, no job unfinished, and every installed
    file as the release has it.'''
    if sections.get('journal') or 'modes' not in sections:
        return False
    sums = {}
    for line in sections.get('files', []):
        words = line.split(None, 1)
        if len(words) == 2:
            sums[words[1]] = words[0]
    if sums.get(MARKER) != manifest_sum:
        return False
    modes = {}
    for line in sections['modes']:
        words = line.split(' ', 1)
        if len(words) == 2 and words[1].startswith('regular file '):
            modes[words[1][len('regular file '):]] = words[0]
    for path, (digest, mode) in files.items():
        if sums.get(path) != digest or modes.get(path) != '%o' % mode:
            return False
    return True


class ActionModule(ActionBase):
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        started = time.monotonic()
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = dict(self._task.args)
        try:
            result.update(self.roll_out(args, task_vars))
        except AnsibleConnectionFailure:
            raise
        except AnsibleError as e:
            result.update(failed=True, msg=to_text(e), outcome='failed')
        result['elapsed'] = round(time.monotonic() - started, 3)
        return result

    def shell(self, command, in_data=b'\n'):
        # Some data on standard input keeps ssh from asking for a terminal, which would turn
        # line ends into CR LF.
        run = self._low_level_execute_command(command, in_data=in_data)
        return run.get('rc'), run.get('stdout', ''), run.get('stderr', '')

    def roll_out(self, args, task_vars):
        tarball = args.get('tarball')
        if not tarball:
            raise AnsibleError('tarball is required: the release tarball on the controller')
        name = os.path.basename(tarball)
        if not RELEASE_NAME.match(name):
            raise AnsibleError('%s is not named as a release tarball '
                               '(tembrel-frt-agent-VERSION.tar.gz)' % tarball)
        local = os.path.realpath(os.path.expanduser(tarball))
        try:
            with open(local, 'rb') as f:
                data = f.read()
        except (IOError, OSError) as e:
            raise AnsibleError('cannot read the tarball %s: %s' % (local, e.strerror))
        digest = hashlib.sha256(data).hexdigest()
        stage = args.get('stage_dir') or DEFAULT_STAGE
        staged = '%s/%s' % (stage.rstrip('/'), name)
        failed_logs = args.pop('failed_logs', None)
        key = args.pop('public_key', None)
        args.update(tarball=local, sha256=digest)
        args.pop('upload', None)
        release = name[:-len('.tar.gz')]
        try:
            members = release_members(data, release)
        except (tarfile.TarError, EOFError, IOError, OSError) as e:
            raise AnsibleError('cannot read the tarball %s: %s' % (local, e))
        if key:
            try:
                check_release_signature(key, local, data, members)
            except BadSignature as e:
                return dict(failed=True, outcome='refused', msg='%s\nthe release\'s signature '
                            'was checked on the controller; nothing was copied' % e)

        # One probe: the host's copy of the tarball, if any (a sha256sum that fails just
        # means there is none), and whether the host has the release as the release has it.
        files, manifest_sum = installed_files(members)
        phase = args.get('phase') or 'change'
        if files is not None and phase != 'stage':
            rc, out, _ = self.shell(probe_command(staged, files))
            sections = read_probe(to_text(out))
            version = release[len('tembrel-frt-agent-'):]
            done = dict(changed=False, outcome='unchanged', action='none', version=version,
                        staged=False, log=args.get('log_path'))
            if args.get('state', 'present') == 'absent':
                if host_without_release(sections):
                    return dict(done, release_before='none', release_after='none',
                                msg='nothing to do: no release installed')
            elif host_as_released(sections, files, manifest_sum):
                return dict(done, release_before=version, release_after=version, drift=[],
                            msg='nothing to do: %s installed, its files as the release has '
                                'them' % version)
            out = '\n'.join(sections[''])
        else:
            rc, out, _ = self.shell('sha256sum -- %s 2>/dev/null' % shlex.quote(staged))
        if rc != 0 or out.split()[:1] != [digest]:
            if self._task.check_mode:
                # Into a temporary folder beside the staging folder (or in the nearest folder
                # that exists), which the module removes.
                # A copy cut short (a full disk) leaves nothing either.
                command = ('umask 077 && p=$(dirname %s) && while [ ! -d "$p" ]; do p=$(dirname "$p"); done'
                           ' && d=$(mktemp -d "$p/%sXXXXXXXX") &&'
                           ' { cat >"$d/%s" || { rm -rf "$d"; exit 1; }; } && echo "$d/%s"'
                           % (shlex.quote(stage), CHECK_PREFIX, name, name))
            else:
                upload = shlex.quote('%s/.%s.upload' % (stage.rstrip('/'), name))
                command = ('umask 077 && mkdir -p -- %s && { cat >%s || { rm -f %s; exit 1; }; }'
                           ' && echo %s' % (shlex.quote(stage), upload, upload, upload))
            rc, out, err = self.shell(command, in_data=data)
            if rc != 0 or not out.strip():
                raise AnsibleError('cannot copy %s to the host: %s' % (
                    name, to_text(err).strip() or 'exit status %s' % rc))
            args['upload'] = out.strip().splitlines()[-1]

        result = self._execute_module(module_name=self._task.action, module_args=args,
                                      task_vars=task_vars)
        if result.get('failed') and failed_logs:
            result['log_fetched'] = self.fetch_log(result, failed_logs, task_vars)
        # Check mode's log went to the host's fetched log, if anywhere: not to the output.
        result.pop('log_text', None)
        return result

    def fetch_log(self, result, folder, task_vars):
        '''The host's log to FOLDER/HOSTNAME.log; its path, or None when there is none.'''
        host = (task_vars or {}).get('inventory_hostname') or self._play_context.remote_addr
        local = os.path.join(folder, '%s.log' % host)
        if 'log_text' in result:
            text = to_bytes(result['log_text'], errors='surrogate_or_strict')
        else:
            log = result.get('log')
            if not log:
                return None
            rc, out, _ = self.shell('cat -- %s' % shlex.quote(log))
            if rc != 0:
                return None
            text = to_bytes(out, errors='surrogate_or_strict')
        try:
            os.makedirs(folder, exist_ok=True)
            with open(local, 'wb') as f:
                f.write(text)
        except (IOError, OSError):
            return None
        return local
