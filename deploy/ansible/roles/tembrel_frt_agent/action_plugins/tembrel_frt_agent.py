# The controller's side of the tembrel_frt_agent module (its documentation is the module's):
# it copies the release tarball to the host when the host lacks it, runs the module once, and
# fetches the log of a host that failed. The copy is one ssh command that streams the tarball
# into a file (the module checks its SHA-256 and renames it into place), and the probe before it
# one sha256sum: no Python on the host and no temporary folder of Ansible's.

import hashlib
import os
import re
import shlex
import time

from ansible.errors import AnsibleConnectionFailure, AnsibleError
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.plugins.action import ActionBase

RELEASE_NAME = re.compile(r'^tembrel-frt-agent-[A-Za-z0-9._+~-]+\.tar\.gz$')
CHECK_PREFIX = '.tembrel-frt-agent-check.'
DEFAULT_STAGE = '/var/tmp/tembrel-frt-agent'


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
        args.update(tarball=local, sha256=digest)
        args.pop('upload', None)

        # The host's copy, if it has one; a sha256sum that fails just means it has none.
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
