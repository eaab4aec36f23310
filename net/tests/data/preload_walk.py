"""Walks the static transport security list as its JSON says, for each host of a file (one a line),
without the generated table: the most specific entry that covers the host (its own, or a parent's
that includes subdomains for HSTS or for pins).

Usage: preload_walk.py LIST.json HOSTS

Prints per host "<domain> <force> <hsts-sub> <pkp-sub> <pins> <pin-set id>" (0 or 1 for the flags),
or "none"."""
import json
import sys

with open(sys.argv[1], encoding='utf-8') as f:
    data = json.load(f)
pinsets = {p['name']: i for i, p in enumerate(data['pinsets'])}
entries = {e['name'].lower(): e for e in data['entries']}

with open(sys.argv[2], encoding='utf-8') as f:
    hosts = f.read().split('\n')[:-1]
for host in hosts:
    name = host.rstrip('.').lower()
    labels = name.split('.') if name else []
    answer = 'none'
    for i in range(len(labels)):
        domain = '.'.join(labels[i:])
        entry = entries.get(domain)
        if entry is None:
            continue
        hsts_sub = bool(entry.get('include_subdomains', False))
        pins = entry.get('pins')
        force = entry.get('mode') == 'force-https'
        # A plain HSTS entry with subdomains says nothing of pins; pins without HSTS subdomains
        # say for themselves whether they cover subdomains.
        if force and hsts_sub and not pins:
            pkp_sub = False
        elif pins and not hsts_sub:
            pkp_sub = bool(entry.get('include_subdomains_for_pinning', False))
        else:
            pkp_sub = hsts_sub
        if i > 0:
            if not (hsts_sub or pkp_sub):
                continue
            force = force and hsts_sub
        answer = ' '.join(str(v) for v in (domain, int(force), int(hsts_sub), int(pkp_sub), int(bool(pins)),
                                            pinsets[pins] if pins else 0))
        break
    print(answer)
