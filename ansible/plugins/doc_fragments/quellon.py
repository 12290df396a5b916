# -*- coding: utf-8 -*-
# Copyright: quellon developers
# Apache License 2.0 (see LICENSE or https://www.apache.org/licenses/LICENSE-2.0)
# Options and notes shared by the modules of the collection.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  binary:
    description:
      - The quellon program that makes the changes on the target, a name looked up on C(PATH)
        (C(/sbin) and C(/usr/sbin) included) or an absolute path.
    type: str
    default: quellon
requirements:
  - quellon installed on the target (it makes every change).
  - busctl on the target (from systemd), which reads the hardening service's state over the
    system bus.
  - Python 3 on the target; standard library only.
notes:
  - The module reads the hardening service's state over the system bus with C(busctl), as the
    interface files of the service describe it (exact values, and none of the start-up work of the
    tool). Every change runs the installed C(quellon) tool with C(LANG=C), so every change is
    checked, confirmed and recorded in the tool's operation log as if typed.
  - Check mode runs no C(quellon) command and changes nothing, on the service or on the host.
  - Input is checked before the first change. A task that changed something and then failed
    returns C(changed=true) with what it did, besides the failure.
  - A refusal of the service ends the task with an English I(msg); the tool's output, with
    the service's own text, is in I(service_text), I(stdout_lines) and I(rc).
  - Run it as root (C(become=true)), as the tool requires unless three-administrator mode is on.
"""

    ACTIVATE = r"""
options:
  activate_module:
    description:
      - Whether the task may switch the protection module (the application-control master
        switch) on when it needs the module and finds it off.
      - The tool's own warning when the service says a restart is needed is
        C(使用此功能，将开启quellon_mod并立即重启。) (this switches quellon_mod on and restarts at
        once); the task answers it C(yes) only when this is C(true), and then returns
        I(reboot_required=true).
      - When C(false) and the module is off, the task fails with a message and changes nothing
        (also in check mode).
    type: bool
    default: false
"""

    # The modules that change the state through the tool; what they manage is in their own
    # description.
    CHANGES = r"""
attributes:
  check_mode:
    support: full
    description: >-
      Reads what the task manages over the bus and reports what would change, and whether the
      protection module would be switched on; runs no C(quellon) command. Fails where the real
      run would fail before its first change.
  diff_mode:
    support: full
    description: >-
      Shows what the task manages before and after; after a run of the tool, as read back over
      the bus.
"""

    # The modules that only read the service's state over the bus.
    READ_ONLY = r"""
requirements:
  - C(busctl) on the target (part of systemd), which the module uses to call the service.
  - Python 3 on the target; standard library only.
attributes:
  check_mode:
    support: full
    description: Reads only; runs the same in check mode.
  diff_mode:
    support: none
    description: Changes nothing, so there is no difference to show.
notes:
  - Reads go to the system bus, or to the bus named by C(DBUS_SYSTEM_BUS_ADDRESS) in the task's
    environment.
  - The service answers most reads to root only unless three-administrator mode is on; run the
    module with C(become=true).
"""
