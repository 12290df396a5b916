#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: facts
short_description: Read the hardening state of a host as C(ansible_facts.quellon)
description:
  - Runs the reading commands of the C(quellon) tool and returns everything the hardening
    service reports as the fact C(quellon).
  - Never switches the protection module on. While it is off, the lists that the tool reads
    only with the module on (protected files, protected packages, unkillable programs) are
    null, and C(module_on) is false.
version_added: 1.0.0
author:
  - quellon developers
extends_documentation_fragment:
  - tovrik.quellon.quellon
attributes:
  check_mode:
    support: full
    description: Reads only; runs the same in check mode.
  diff_mode:
    support: none
    description: Changes nothing, so there is no difference to show.
  facts:
    support: full
    description: Sets C(ansible_facts.quellon).
options: {}
"""

EXAMPLES = r"""
- name: Read the hardening state
  tovrik.quellon.facts:
  become: true

- name: Show the protected files
  ansible.builtin.debug:
    var: ansible_facts.quellon.protected_files
"""

RETURN = r"""
ansible_facts:
  description: The fact C(quellon).
  returned: always
  type: dict
  contains:
    quellon:
      description: The hardening state of the host.
      returned: always
      type: dict
      contains:
        module_on:
          description: Whether the protection module is on.
          type: bool
          returned: always
        app_control:
          description: The application-control master switch (the protection module's switch).
          type: bool
          returned: always
        usb_control:
          description: USB storage control; null when the two device classes disagree.
          type: bool
          returned: always
        usb_devices:
          description: The USB storage devices the service knows, in its order.
          type: list
          elements: dict
          returned: always
          contains:
            vendor:
              description: idVendor, four lower-case hexadecimal digits.
              type: str
              sample: 5a3c
            product:
              description: idProduct, four lower-case hexadecimal digits.
              type: str
              sample: "0781"
            manufacturer:
              description: Manufacturer.
              type: str
            name:
              description: Product name.
              type: str
            serial:
              description: Serial number.
              type: str
            last_connected:
              description: When the device was last connected, as the service reports it.
              type: str
            type:
              description: C(mass_storage), C(optical_drive) or C(unknown).
              type: str
            whitelisted:
              description: Whether the device is on the USB whitelist.
              type: bool
        app_network:
          description: Application name to whether it is under network control.
          type: dict
          returned: always
          sample: {"firefox": false, "thunderbird": true}
        protected_files:
          description: Protected files; null while the protection module is off.
          type: list
          elements: str
          returned: always
        protected_packages:
          description: Protected packages; null while the protection module is off.
          type: list
          elements: str
          returned: always
        unkillable:
          description: Unkillable programs; null while the protection module is off.
          type: list
          elements: str
          returned: always
        measured_files:
          description: Files under integrity measurement.
          type: list
          elements: str
          returned: always
        kmod_blacklist:
          description: Blacklisted kernel modules.
          type: list
          elements: str
          returned: always
        kmod_unload_protected:
          description: Kernel module to whether it is protected from unloading (null for a
            state the tool shows as unknown).
          type: dict
          returned: always
          sample: {"ext4": true, "kvm": false}
        process_alert:
          description: The process-alert master switch.
          type: bool
          returned: always
        process_alert_rules:
          description: Alert rule name to whether the rule is on.
          type: dict
          returned: always
        three_admin:
          description: Whether three-administrator mode is on.
          type: bool
          returned: always
        baseline:
          description: The security baseline in force.
          type: dict
          returned: always
          contains:
            level:
              description: C(base) or C(enhance); null for a level the tool does not name.
              type: str
            time:
              description: Time of the most recent hardening run, as the service reports it.
              type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon import (
    COMMON_ARGUMENT_SPEC,
    Quellon,
    QuellonError,
    fail,
)


def gather(tool):
    module_on = tool.module_on()
    facts = dict(
        module_on=module_on,
        app_control=module_on,
        usb_control=tool.usb_control(),
        usb_devices=tool.usb_devices(),
        app_network=tool.app_network(),
        protected_files=None,
        protected_packages=None,
        unkillable=None,
        measured_files=tool.measured_files(),
        kmod_blacklist=tool.kmod_blacklist(),
        kmod_unload_protected=tool.unload_protection(),
        process_alert=tool.process_alert(),
        process_alert_rules=tool.alert_rules(),
        three_admin=tool.three_admin(),
        baseline=tool.baseline(),
    )
    if module_on:
        for name in ("protected_files", "protected_packages", "unkillable"):
            facts[name] = tool.members(name)
    return facts


def main():
    module = AnsibleModule(argument_spec=dict(COMMON_ARGUMENT_SPEC), supports_check_mode=True)
    tool = Quellon(module)
    try:
        facts = gather(tool)
    except QuellonError as error:
        fail(module, error)
    module.exit_json(changed=False, ansible_facts=dict(quellon=facts))


if __name__ == "__main__":
    main()
