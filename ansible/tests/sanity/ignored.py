# Leaves out of the findings on standard input ("path:line:column: test:code message") those that
# the ignore file lists as "path test:code  # reason"; every entry must give its reason. Prints
# what is left; fails when an entry has no reason.
#
#   ... | /usr/bin/python3 ignored.py tests/sanity/ignore-2.N.txt
import os
import sys


def entries(path):
    found = set()
    if not os.path.exists(path):
        return found
    with open(path) as listed:
        for number, line in enumerate(listed, 1):
            entry, dummy, reason = line.partition("#")
            if not entry.strip():
                continue
            if not reason.strip():
                sys.exit("%s:%d: an entry without its reason after '#'" % (path, number))
            found.add(tuple(entry.split()))
    return found


def main():
    ignored = entries(sys.argv[1])
    for line in sys.stdin:
        where, dummy, rest = line.partition(": ")
        path = where.split(":")[0]
        code = rest.split(" ")[0]
        if line.strip() and (path, code) not in ignored:
            sys.stdout.write(line)


if __name__ == "__main__":
    main()
