#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: quellon developers
# Apache License 2.0 (see LICENSE or https://www.apache.org/licenses/LICENSE-2.0)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: drift
short_description: Tell whether a host's hardening state differs from a desired state
description:
  - Compares a desired state, in the form of the role C(tovrik.quellon.harden)'s
    C(quellon_state), with the hardening service's state, read over D-Bus, and returns what
    differs, part by part. Changes nothing and never runs the C(quellon) tool.
  - A part differs exactly when the module that applies it would change something; the modules
    and this comparison decide it with the same code. A part that cannot be compared (input the
    module would refuse, a read that fails, the service out of reach) counts as differing, with
    the reason, so that the module that applies it runs and reports the problem.
  - The role runs it first and applies nothing when nothing differs, which makes a run that has
    nothing to change one module run on each host.
version_added: 2.0.0
author:
  - quellon developers
extends_documentation_fragment:
  - tovrik.quellon.quellon.read_only
options:
  desired:
    description:
      - The desired state, as the role C(tovrik.quellon.harden) takes it in C(quellon_state)
        (C(switches), C(members), C(usb_devices), C(usb_exclusive), C(alert_rules),
        C(kmod_unload), C(baseline); C(activate_module), C(allow_restart) and
        C(baseline_timeout) say how to change and are not compared).
      - A key it does not know differs, so that the role's own checks report it.
    type: dict
    required: true
seealso:
  - module: tovrik.quellon.facts
  - name: The role tovrik.quellon.harden
    description: Applies the same dictionary of desired state.
    link: https://git.tovrik.org/quellon/tree/main/ansible/roles/harden
"""

EXAMPLES = r"""
- name: Which hosts differ from the fleet's state?
  tovrik.quellon.drift:
    desired:
      switches: {usb_control: "on", process_alert: "on"}
      members:
        protected_files: {present: [/etc/hosts, /etc/passwd]}
      baseline: enhance
  become: true
  register: hardening_drift

- name: Show what differs
  ansible.builtin.debug:
    var: hardening_drift.drift
  when: not hardening_drift.in_sync
"""

RETURN = r"""
in_sync:
  description: Whether nothing differs, that is, whether the role would change nothing.
  returned: always
  type: bool
  sample: false
drift:
  description:
    - What differs, by part (C(switches), C(members), C(usb_devices), C(alert_rules),
      C(kmod_unload), C(baseline), C(three_admin)), each a list of differences for people to
      read; empty when nothing differs.
    - C(service) when the service does not answer, C(desired) for keys or values of the desired
      state that cannot be compared.
  returned: always
  type: dict
  sample: {switches: ["process_alert is off, wanted on"], members: ["protected_files: add /etc/hosts"]}
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon_plan import drift
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon_state import ServiceState


def compare(state, desired):
    if not state.reachable():
        return {"service": ["the hardening service does not answer: %s" % state.unreachable_reason]}
    return drift(state, desired)


def main():
    module = AnsibleModule(argument_spec=dict(desired=dict(type="dict", required=True)), supports_check_mode=True)
    found = compare(ServiceState(module), module.params["desired"])
    module.exit_json(changed=False, in_sync=not found, drift=found)


if __name__ == "__main__":
    main()
