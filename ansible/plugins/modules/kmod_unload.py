#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: kmod_unload
short_description: Protect one kernel module from unloading, or lift the protection
description:
  - Reads the unload-protection list with C(quellon kmod unrm list) and runs C(quellon kmod
    unrm set MODULE on|off) only when the module's protection differs.
  - A module that the list does not name counts as unprotected. A module the list shows with
    an unknown state is set in either direction.
  - The service refuses modules the machine does not have; the task then fails with the
    tool's message.
version_added: 1.0.0
author:
  - quellon developers
extends_documentation_fragment:
  - tovrik.quellon.quellon
attributes:
  check_mode:
    support: full
    description: Reads the list and reports whether the module would change.
  diff_mode:
    support: full
    description: Shows the module's protection before and after.
options:
  module:
    description: The kernel module's name, as the service knows it.
    type: str
    required: true
  protected:
    description: Whether the module is to be protected from unloading.
    type: bool
    default: true
"""

EXAMPLES = r"""
- name: Keep ext4 loaded
  tovrik.quellon.kmod_unload:
    module: ext4
    protected: true
  become: true
"""

RETURN = r"""
before:
  description: The protection before the task; null when the list named the module with an
    unknown state or did not name it (see I(listed)).
  returned: success
  type: bool
listed:
  description: Whether the list named the module before the task.
  returned: success
  type: bool
commands:
  description: The changing commands run (in check mode, those that would be run).
  returned: always
  type: list
  elements: str
  sample: ["quellon kmod unrm set ext4 on"]
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon import (
    COMMON_ARGUMENT_SPEC,
    Quellon,
    QuellonError,
    fail,
)


def main():
    argument_spec = dict(COMMON_ARGUMENT_SPEC)
    argument_spec.update(
        module=dict(type="str", required=True),
        protected=dict(type="bool", default=True),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    name, wanted = module.params["module"], module.params["protected"]
    tool = Quellon(module)
    try:
        listed = tool.unload_protection()
        before = listed.get(name)
        unprotected = name not in listed or before is False
        changed = not (before is True) if wanted else not unprotected
        if changed:
            tool.change(["kmod", "unrm", "set", name, "on" if wanted else "off"])
    except QuellonError as error:
        fail(module, error, commands=tool.commands)
    result = dict(changed=changed, before=before, listed=name in listed, commands=tool.commands)
    if module._diff:
        result["diff"] = dict(before={name: {"protected": before}}, after={name: {"protected": wanted}})
    module.exit_json(**result)


if __name__ == "__main__":
    main()
