# Every conditional of the collection's YAML (assert's that, when, changed_when, failed_when,
# until) is a string or a boolean. An unquoted ': ' inside one makes it a mapping, which older
# Ansible takes as true, so that the check asserts nothing, and newer Ansible refuses.
#
#   /usr/bin/python3 ansible/tests/sanity/conditionals.py DIRECTORY
import glob
import os
import sys

import yaml

KEYS = ("that", "when", "changed_when", "failed_when", "until")


def problems(node, path):
    if isinstance(node, dict):
        for key, value in node.items():
            if key in KEYS:
                for item in value if isinstance(value, list) else [value]:
                    if not isinstance(item, (str, bool)):
                        yield "%s: %s is not a string: %r" % (path, key, item)
            yield from problems(value, path)
    elif isinstance(node, list):
        for item in node:
            yield from problems(item, path)


def main(root):
    found, files = [], 0
    for path in sorted(glob.glob(os.path.join(root, "**", "*.yml"), recursive=True)):
        with open(path, encoding="utf-8") as handle:
            found += problems(yaml.safe_load(handle), os.path.relpath(path, root))
        files += 1
    for problem in found:
        print("FAIL " + problem)
    print("%d YAML files, %d conditionals that are not strings" % (files, len(found)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
