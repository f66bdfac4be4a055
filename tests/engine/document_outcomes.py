#!/usr/bin/env python3
"""Prints the documents' corpus outcomes (the outcomes.tsv tst_documentcorpus writes) as a table: per kind
of file and producer family, how many were saved and how many refused, and for which reason."""
import collections
import csv
import re
import sys


def family(producer):
    """The producer's family: its first one or two words, without versions and build strings."""
    words = re.split(r"[/ ]", producer.strip())
    kept = [w for w in words[:3] if w and not re.match(r"^[\d.$(]", w)][:2]
    return " ".join(kept) or "(unknown)"


def reason(row):
    if row["outcome"] == "saved":
        return "saved"
    return "%s: %s" % (row["kind"].strip("()"), row["description"].split('": ', 1)[-1][:70])


def main(path):
    with open(path, encoding="utf-8") as handle:
        rows = list(csv.DictReader(handle, delimiter="\t", quoting=csv.QUOTE_NONE))
    table = collections.Counter()
    for row in rows:
        kind = row["kind"] if row["outcome"] == "saved" else "%s %s" % (row["format"], row["extension"].lower())
        table[(kind, family(row["producer"]), reason(row))] += 1
    print("| kind | producer | outcome | files |")
    print("|---|---|---|---|")
    for (kind, producer, outcome), count in sorted(table.items()):
        print("| %s | %s | %s | %d |" % (kind, producer, outcome, count))
    totals = collections.Counter("saved" if r["outcome"] == "saved" else "refused" for r in rows)
    print("\n%d files: %d saved, %d refused" % (len(rows), totals["saved"], totals["refused"]))


if __name__ == "__main__":
    main(sys.argv[1])
