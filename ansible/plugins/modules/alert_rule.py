#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: alert_rule
short_description: Switch one process-alert rule on or off
description:
  - Reads the rule list with C(quellon processalert list) and runs C(quellon processalert set
    on|off NUMBER) only when the rule is not yet in the wanted state.
  - The service switches rules only while the process-alert master switch is on (see
    M(tovrik.quellon.switch)); otherwise the task fails with the tool's message.
version_added: 1.0.0
author:
  - quellon developers
extends_documentation_fragment:
  - tovrik.quellon.quellon
attributes:
  check_mode:
    support: full
    description: Reads the rule list and reports whether the rule would change.
  diff_mode:
    support: full
    description: Shows the rule's state before and after.
options:
  name:
    description: The rule, by the name the tool lists.
    type: str
    required: true
    choices:
      - ProcessAlertDisallowedSshConnection
      - ProcessAlertModifyShellConfigurationFile
      - ProcessAlertReadShellConfigurationFile
      - ProcessAlertReadSshInformation
      - ProcessAlertModifyBinaryDirs
      - ProcessAlertMkdirBinaryDirs
      - ProcessAlertRunShellUntrusted
      - ProcessAlertSystemUserInteractive
      - ProcessAlertNonSudoSetuid
      - ProcessAlertSearchPrivateKeysOrPasswords
      - ProcessAlertClearLogActivities
      - ProcessAlertRemoveBulkDataFromDisk
      - ProcessAlertDeleteOrRenameShellHistory
      - ProcessAlertDeleteBashHistory
      - ProcessAlertSetSetuidOrSetgidBit
      - ProcessAlertCreateHiddenFilesOrDirectories
      - ProcessAlertCreateSymlinkOverSensitiveFiles
      - ProcessAlertCreateHardlinkOverSensitiveFiles
      - ProcessAlertDetectOutboundConnections
      - ProcessAlertDetectCryptoMinersUsingTheStratumProtocol
      - ProcessAlertReadEnvironmentVariableFromProcFiles
      - ProcessAlertPtraceAttachedToProcess
      - ProcessAlertExecutionFromDevShm
      - ProcessAlertMax
  state:
    description: The wanted state.
    type: str
    required: true
    choices: ["on", "off"]
"""

EXAMPLES = r"""
- name: Alert on outbound connections
  tovrik.quellon.alert_rule:
    name: ProcessAlertDetectOutboundConnections
    state: "on"
  become: true
"""

RETURN = r"""
number:
  description: The rule's number.
  returned: success
  type: int
  sample: 18
before:
  description: The rule's state before the task.
  returned: success
  type: str
  sample: "off"
commands:
  description: The changing commands run (in check mode, those that would be run).
  returned: always
  type: list
  elements: str
  sample: ["quellon processalert set on 18"]
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon import (
    ALERT_RULES,
    COMMON_ARGUMENT_SPEC,
    Quellon,
    QuellonError,
    fail,
)


def main():
    argument_spec = dict(COMMON_ARGUMENT_SPEC)
    argument_spec.update(
        name=dict(type="str", required=True, choices=list(ALERT_RULES)),
        state=dict(type="str", required=True, choices=["on", "off"]),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    name, wanted = module.params["name"], module.params["state"]
    number = ALERT_RULES.index(name)
    tool = Quellon(module)
    try:
        rules = tool.alert_rules()
        if name not in rules:
            raise QuellonError("the hardening service does not list the alert rule %s" % name)
        before = "on" if rules[name] else "off"
        changed = before != wanted
        if changed:
            tool.change(["processalert", "set", wanted, str(number)])
    except QuellonError as error:
        fail(module, error, commands=tool.commands)
    result = dict(changed=changed, number=number, before=before, commands=tool.commands)
    if module._diff:
        result["diff"] = dict(before={name: before}, after={name: wanted})
    module.exit_json(**result)


if __name__ == "__main__":
    main()
