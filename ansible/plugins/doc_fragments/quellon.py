# -*- coding: utf-8 -*-
# Options shared by every module of the collection.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  binary:
    description:
      - The quellon program to run on the target, a name looked up on C(PATH) (C(/sbin) and
        C(/usr/sbin) included) or an absolute path.
    type: str
    default: quellon
notes:
  - The module runs the installed C(quellon) tool on the target with C(LANG=C) and reads its
    output; it never talks to the hardening service itself, so every change is also recorded
    in the tool's operation log.
  - Run it as root (C(become=true)), as the tool requires unless three-administrator mode is on.
"""

    ACTIVATE = r"""
options:
  activate_module:
    description:
      - Whether the task may switch the protection module (the application-control master
        switch) on when it needs the module and finds it off.
      - Switching the module on may make the hardening service restart the machine; the
        tool's question about that is answered C(yes) only when this is C(true).
      - When C(false) and the module is off, the task fails with a message and changes nothing.
    type: bool
    default: false
"""
