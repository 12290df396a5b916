#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: quellon developers
# Apache License 2.0 (see LICENSE or https://www.apache.org/licenses/LICENSE-2.0)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: facts
short_description: Read the hardening state of a host as C(ansible_facts.quellon)
description:
  - Reads everything the hardening service reports, over D-Bus with the calls of its published
    interface, and returns it as the fact C(quellon).
  - Never runs the C(quellon) tool, so reading changes nothing on the host, in check mode or not
    (the tool's start-up work, such as applying a pending USB marker or writing its operation
    log, does not happen).
  - Never fails the play. On a host without the tool or without the service, C(installed) and
    C(reachable) say so and the state is null; a single read that fails leaves its key null
    and its message in C(errors).
  - The protected lists are read whether the protection module is on or not.
version_added: 1.0.0
author:
  - quellon developers (@tovrik)
extends_documentation_fragment:
  - tovrik.quellon.quellon.read_only
attributes:
  facts:
    support: full
    description: Sets C(ansible_facts.quellon).
options:
  binary:
    description:
      - The quellon program whose presence is reported as C(installed), a name looked up on
        C(PATH) (C(/sbin) and C(/usr/sbin) included) or an absolute path. It is never run.
    type: str
    default: quellon
seealso:
  - module: tovrik.quellon.switch
  - module: tovrik.quellon.members
  - module: tovrik.quellon.usb_device
  - module: tovrik.quellon.alert_rule
  - module: tovrik.quellon.kmod_unload
  - module: tovrik.quellon.baseline
  - name: The hardening service's D-Bus interfaces
    description: The calls this module makes and what their values mean.
    link: https://git.tovrik.org/quellon/tree/main/docs/dbus
"""

EXAMPLES = r"""
- name: Read the hardening state
  tovrik.quellon.facts:
  become: true

- name: Show the protected files
  ansible.builtin.debug:
    var: ansible_facts.quellon.protected_files

- name: Stop here unless the service is reachable
  ansible.builtin.assert:
    that: ansible_facts.quellon.reachable
    fail_msg: "{{ ansible_facts.quellon.errors | to_json }}"

- name: Is the USB stick 0781:5567 whitelisted?
  ansible.builtin.debug:
    msg: "{{ ansible_facts.quellon.usb_devices['0781:5567'].whitelisted | default('never seen') }}"
"""

RETURN = r"""
ansible_facts:
  description: The fact C(quellon).
  returned: always
  type: dict
  contains:
    quellon:
      description: The hardening state of the host. Every state key is null when the service
        cannot be reached, or when its own read failed (see C(errors)).
      returned: always
      type: dict
      contains:
        installed:
          description: Whether the C(quellon) tool is installed (found as I(binary)).
          type: bool
          returned: always
        reachable:
          description: Whether the hardening service answers on the bus.
          type: bool
          returned: always
        errors:
          description: Key of the fact to the reason it could not be read; empty when all
            reads succeeded. When the service cannot be reached, the reason is under
            C(reachable).
          type: dict
          returned: always
          sample: {"reachable": "the hardening service did not answer ...: The name is not activatable"}
        module_on:
          description: Whether the protection module is on (the application-control switch).
          type: bool
          returned: always
        app_control:
          description: The application-control master switch; the same as C(module_on).
          type: bool
          returned: always
        restart_pending:
          description:
            - The service's answer to whether switching the protection module on takes effect
              only after a restart of the machine. While the module is off, a task that
              switches it on would then make the service restart the machine.
          type: bool
          returned: always
        usb_control:
          description: USB storage control; null when the two device classes disagree.
          type: bool
          returned: always
        pending:
          description:
            - Changes that the next run of the C(quellon) tool applies at its start-up, whatever
              command it is run for, before that command. C(usb_control) C(on) while the
              tool's marker C(/etc/quellon/quellon_mod_status) is there (it is left when USB
              control is switched on while the protection module is off); empty otherwise.
            - Read from the marker file, so it is known even when the service cannot be reached;
              null when the file cannot be looked at (see C(errors)).
            - The modules count it (M(tovrik.quellon.drift) against a wanted C(usb_control) off)
              and report it in I(pending_applied) when a run of theirs applies it.
          type: dict
          returned: always
          sample: {"usb_control": "on"}
        usb_devices:
          description:
            - The USB storage devices the service has seen, keyed by C(vendor:product) (four
              lower-case hexadecimal digits each). When several devices share an ID, the first
              the service lists is shown; the whitelist holds IDs, so they share C(whitelisted).
          type: dict
          returned: always
          sample:
            "5a3c:0781":
              vendor: 5a3c
              product: "0781"
              manufacturer: Hualing Storage
              name: Swift Key 3.0
              serial: "4C530001230118"
              last_connected: "2024-03-11 09:14:52"
              type: mass_storage
              whitelisted: true
          contains:
            vendor:
              description: idVendor, four lower-case hexadecimal digits.
              type: str
            product:
              description: idProduct, four lower-case hexadecimal digits.
              type: str
            manufacturer:
              description: Manufacturer, as the device reports it.
              type: str
            name:
              description: Product name, as the device reports it.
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
        usb_whitelist:
          description: The whitelist as C(vendor:product) IDs in the service's order, devices
            this host has never seen included.
          type: list
          elements: str
          returned: always
        app_network:
          description: Application name to whether it is under network control.
          type: dict
          returned: always
          sample: {"firefox": false, "thunderbird": true}
        protected_files:
          description: Protected files.
          type: list
          elements: str
          returned: always
        protected_packages:
          description: Protected packages.
          type: list
          elements: str
          returned: always
        unkillable:
          description: Unkillable programs.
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
            state the service reports as neither).
          type: dict
          returned: always
          sample: {"ext4": true, "kvm": false}
        process_alert:
          description: The process-alert master switch.
          type: bool
          returned: always
        process_alert_rules:
          description:
            - Alert rule name to whether the rule is on.
            - C(ProcessAlertMax) (number 23), which the tool lists, is left out, as it marks the end
              of the service's table of rules and is no rule (see M(tovrik.quellon.alert_rule)).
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
              description: C(base) or C(enhance); null for a level the service does not name.
              type: str
            time:
              description: Time of the most recent hardening run, as the service reports it.
              type: str
            busy:
              description: Whether a baseline switch is under way.
              type: bool
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon import COMMON_ARGUMENT_SPEC
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon_state import (
    WHOLE_STATE_CALLS,
    ServiceState,
    StateError,
    usb_key,
)


def devices_by_id(state):
    found = {}
    for device in state.usb_devices():
        found.setdefault(usb_key(device["vendor"], device["product"]), device)
    return found


# Fact key -> how it is read. Each is read on its own, so one failing read leaves the others.
READS = (
    ("module_on", lambda state: state.switch("app_control")),
    ("restart_pending", lambda state: state.restart_pending()),
    ("usb_control", lambda state: state.switch("usb_control")),
    ("usb_devices", devices_by_id),
    ("usb_whitelist", lambda state: state.usb_whitelist()),
    ("app_network", lambda state: state.applications()),
    ("protected_files", lambda state: state.members("protected_files")),
    ("protected_packages", lambda state: state.members("protected_packages")),
    ("unkillable", lambda state: state.members("unkillable")),
    ("measured_files", lambda state: state.members("measured_files")),
    ("kmod_blacklist", lambda state: state.members("kmod_blacklist")),
    ("kmod_unload_protected", lambda state: state.unload_protection()),
    ("process_alert", lambda state: state.switch("process_alert")),
    ("process_alert_rules", lambda state: state.alert_rules()),
    ("three_admin", lambda state: state.switch("three_admin")),
    ("baseline", lambda state: state.baseline()),
)


def gather(module, state):
    facts = dict(installed=module.get_bin_path(module.params["binary"]) is not None, errors={})
    facts["reachable"] = state.reachable()
    for key, read in READS:
        facts[key] = None
    if not facts["reachable"]:
        facts["errors"]["reachable"] = state.unreachable_reason
        facts["app_control"] = None
        return facts
    state.prefetch(WHOLE_STATE_CALLS)
    for key, read in READS:
        try:
            facts[key] = read(state)
        except StateError as error:
            facts["errors"][key] = error.message
    facts["app_control"] = facts["module_on"]
    return facts


def pending(facts, state):
    """What the tool's next run applies at its start-up; read from the tool's marker file, so it
    is known without the service too."""
    try:
        facts["pending"] = state.pending_changes()
    except (IOError, OSError) as error:
        facts["pending"] = None
        facts["errors"]["pending"] = str(error)
    return facts


def main():
    module = AnsibleModule(argument_spec=dict(COMMON_ARGUMENT_SPEC), supports_check_mode=True)
    state = ServiceState(module)
    facts = pending(gather(module, state), state)
    module.exit_json(changed=False, ansible_facts=dict(quellon=facts))


if __name__ == "__main__":
    main()
