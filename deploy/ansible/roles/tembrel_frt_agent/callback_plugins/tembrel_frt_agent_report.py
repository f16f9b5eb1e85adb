# The fleet report of a rollout: at the end of the plays that use the tembrel_frt_agent role,
# on the controller, REPORT_DIR/fleet-report.json and REPORT_DIR/fleet-report.txt list every
# host of those plays (after --limit) with its release before and after, outcome, reason, time
# taken and the log fetched; the table is shown at the end of the output as well. Hosts that
# could not be reached are listed as unreachable, hosts that no batch reached (the rollout
# stopped before their batch) as "not run". A release is a version, "none" (no release
# installed) or "unknown" (not read, or not to be told: see the reason). A reason's first line
# is the cause (the table shows that line), the lines after it the details. REPORT_DIR is the
# variable tembrel_frt_agent_report_dir as the play sees it (the role's default: the
# playbook's folder).

DOCUMENTATION = r'''
name: tembrel_frt_agent_report
type: aggregate
short_description: Writes the fleet report of a rollout with the tembrel_frt_agent role
description:
  - At the end of the playbook, writes fleet-report.json and fleet-report.txt into the folder
    that tembrel_frt_agent_report_dir names, for the plays that use the role, and shows the
    table.
'''

import json
import os
import time

from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.callback import CallbackBase
from ansible.template import Templar

ROLE = 'tembrel_frt_agent'
COLUMNS = ('host', 'release_before', 'release_after', 'outcome', 'seconds', 'log', 'reason')


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'tembrel_frt_agent_report'
    CALLBACK_NEEDS_ENABLED = False

    def __init__(self, *args, **kwargs):
        super(CallbackModule, self).__init__(*args, **kwargs)
        self.hosts = {}
        self.order = []
        self.started = {}
        self.report_dir = None
        self.active = False

    # -- which hosts ----------------------------------------------------------------------

    @staticmethod
    def uses_role(play):
        names = [role.get_name() for role in play.get_roles()]
        return any(name == ROLE or name.endswith('.' + ROLE) for name in names)

    def v2_playbook_on_start(self, playbook):
        # Every host of every play that uses the role, also of a play that never starts
        # because an earlier one (a canary) stopped the rollout.
        for play in playbook.get_plays():
            if self.uses_role(play):
                self.add_hosts(play, False)

    def v2_playbook_on_play_start(self, play):
        self.active = self.uses_role(play)
        if self.active:
            self.add_hosts(play, True)

    def add_hosts(self, play, started):
        '''The play's hosts; once it has started (its variables are the play's own, its
        playbook_dir the playbook's), the report's folder as well.'''
        manager = getattr(play, '_variable_manager', None)
        if manager is None:
            return
        try:
            variables = manager.get_vars(play=play)
            templar = Templar(loader=play._loader, variables=variables)
            if started and self.report_dir is None:
                self.report_dir = to_text(templar.template(
                    variables.get('tembrel_frt_agent_report_dir', '')) or '')
            patterns = templar.template(play.hosts)
            hosts = manager._inventory.get_hosts(patterns, ignore_restrictions=True)
        except Exception as e:  # the report must not stop the rollout
            self._display.warning('fleet report: %s' % to_text(e))
            return
        for host in hosts:
            self.entry(host.get_name())

    def entry(self, name):
        if name not in self.hosts:
            self.order.append(name)
            self.hosts[name] = dict(host=name, release_before='unknown', release_after='unknown',
                                    outcome='not run', reason=None, message=None, warnings=[],
                                    seconds=None, log=None)
        return self.hosts[name]

    # -- what happened to each ------------------------------------------------------------

    def mine(self, result):
        return self.active and result._host.get_name() in self.hosts

    def v2_runner_on_start(self, host, task):
        if self.active and host.get_name() in self.hosts:
            self.started.setdefault(host.get_name(), time.monotonic())

    def record(self, result, outcome):
        name = result._host.get_name()
        entry = self.entry(name)
        data = result._result
        ours = result._task.action.split('.')[-1] == ROLE
        if ours:
            for key in ('release_before', 'release_after'):
                if data.get(key):
                    entry[key] = data[key]
            entry['outcome'] = data.get('outcome') or outcome
            entry['log'] = data.get('log_fetched')
            entry['message'] = to_text(data.get('msg') or '') or None
            entry['warnings'] = ['%s: %s' % (f.get('name'), f.get('detail'))
                                 for f in data.get('findings') or [] if f.get('status') == 'warn']
        elif outcome in ('failed', 'unreachable'):
            entry['outcome'] = outcome
        if outcome in ('failed', 'unreachable'):
            entry['reason'] = to_text(data.get('msg') or '') or None
        elif ours:
            entry['reason'] = to_text(data.get('state_reason') or '') or None
        if ours and 'elapsed' in data:
            entry['seconds'] = data['elapsed']
        elif name in self.started:
            entry['seconds'] = round(time.monotonic() - self.started[name], 3)

    def v2_runner_on_ok(self, result):
        if self.mine(result):
            self.record(result, 'ok')

    def v2_runner_on_failed(self, result, ignore_errors=False):
        if self.mine(result):
            self.record(result, 'ignored' if ignore_errors else 'failed')

    def v2_runner_on_unreachable(self, result):
        if self.mine(result):
            self.record(result, 'unreachable')

    def v2_runner_on_skipped(self, result):
        if self.mine(result) and result._task.action.split('.')[-1] == ROLE:
            entry = self.entry(result._host.get_name())
            if entry['outcome'] == 'not run':
                entry['outcome'] = 'skipped'

    # -- the report -----------------------------------------------------------------------

    def table(self, rows):
        def cell(row, key):
            value = row[key]
            if value is None:
                return '-'
            if key == 'seconds':
                return '%.1f' % value
            if key == 'log':
                return 'fetched'
            if key == 'reason':
                return to_text(value).splitlines()[0] if to_text(value).strip() else ''
            return to_text(value).replace('\n', ' ')
        heads = ('HOST', 'BEFORE', 'AFTER', 'OUTCOME', 'SECONDS', 'LOG', 'REASON')
        cells = [heads] + [tuple(cell(row, key) for key in COLUMNS) for row in rows]
        widths = [max(len(line[i]) for line in cells) for i in range(len(heads) - 1)]
        lines = []
        for line in cells:
            lines.append('  '.join(text.ljust(width) for text, width in zip(line, widths)) +
                         '  ' + line[-1])
        return '\n'.join(text.rstrip() for text in lines) + '\n'

    def v2_playbook_on_stats(self, stats):
        if not self.order:
            return
        rows = [self.hosts[name] for name in self.order]
        counts = {}
        for row in rows:
            counts[row['outcome']] = counts.get(row['outcome'], 0) + 1
        text = self.table(rows)
        summary = ', '.join('%d %s' % (counts[key], key) for key in sorted(counts))
        self._display.banner('FLEET REPORT')
        self._display.display(text + summary)
        if not self.report_dir:
            return
        report = dict(generated=time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime()),
                      hosts=rows, counts=counts)
        try:
            os.makedirs(self.report_dir, exist_ok=True)
            for name, data in (('fleet-report.json', json.dumps(report, indent=2) + '\n'),
                               ('fleet-report.txt', text + summary + '\n')):
                path = os.path.join(self.report_dir, name)
                with open(path + '.new', 'w') as f:
                    f.write(data)
                os.replace(path + '.new', path)
            self._display.display('fleet report: %s' % os.path.join(self.report_dir,
                                                                     'fleet-report.json'))
        except (IOError, OSError) as e:
            self._display.warning('fleet report: cannot write it in %s: %s'
                                  % (self.report_dir, e.strerror))
