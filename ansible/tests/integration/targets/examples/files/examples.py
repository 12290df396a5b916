# Writes the EXAMPLES of a module's documentation, as ansible-doc shows them, as the tasks of a
# playbook for localhost.
#
#   /usr/bin/python3 examples.py MODULE PLAYBOOK
import json
import subprocess
import sys

name, playbook = sys.argv[1], sys.argv[2]
shown = subprocess.run(["ansible-doc", "--json", "tovrik.quellon." + name], stdout=subprocess.PIPE, check=True)
examples = json.loads(shown.stdout)["tovrik.quellon." + name]["examples"]
with open(playbook, "w") as out:
    out.write("- name: The examples of %s\n  hosts: localhost\n  gather_facts: false\n  tasks:\n" % name)
    for line in examples.strip("\n").split("\n"):
        out.write(("    " + line).rstrip() + "\n")
