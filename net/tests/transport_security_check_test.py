"""transport_security_check against the generator's list and certificates made by openssl.

Usage: transport_security_check_test.py TOOL SOURCE_DIR

1. The list the generator writes with --list, read by the tool for 200 random hosts, says what a
   walk of the JSON list says (data/preload_walk.py), for the program's list and for a list of our own.
2. A chain of the pinned key keeps to its pins, the other key's does not, and a list pin set
   rejects a chain holding its bad key beside a good one.
3. Usage errors and lists that do not read exit with 2.
Exits 77 when openssl is missing."""
import base64
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

tool, source = sys.argv[1], sys.argv[2]
generator = os.path.join(source, 'net/http/generate_transport_security_static.py')
walk = os.path.join(source, 'net/tests/data/preload_walk.py')
if shutil.which('openssl') is None:
    print('openssl is missing')
    sys.exit(77)
failures = []


def run(*args, check=True):
    result = subprocess.run([tool, *args], capture_output=True, text=True)
    if check and result.returncode != 0:
        sys.exit(f'{args}: exit {result.returncode}: {result.stderr}')
    return result


def expect(label, got, want):
    if got != want:
        failures.append(f'{label}: got {got!r}, want {want!r}')


def make_key(directory, name):
    pem = os.path.join(directory, name + '.pem')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
                    '-days', '2', '-subj', f'/CN={name}.test', '-keyout', os.path.join(directory, name + '.key'),
                    '-out', pem], check=True, capture_output=True)
    key = subprocess.run(['openssl', 'x509', '-in', pem, '-pubkey', '-noout'], check=True, capture_output=True).stdout
    der = subprocess.run(['openssl', 'pkey', '-pubin', '-outform', 'der'], input=key, check=True,
                         capture_output=True).stdout
    digest = subprocess.run(['openssl', 'dgst', '-sha256', '-binary'], input=der, check=True,
                            capture_output=True).stdout
    return pem, base64.b64encode(digest).decode()


def round_trip(directory, json_path, seed):
    listing = os.path.join(directory, f'list{seed}.txt')
    subprocess.run([sys.executable, generator, '--list', json_path, listing], check=True)
    with open(json_path, encoding='utf-8') as f:
        names = [e['name'] for e in json.load(f)['entries']]
    labels = sorted({label for name in names for label in name.split('.')}) + ['www', 'x', 'Brontile', 'TEST']
    rng = random.Random(seed)
    hosts = []
    for _ in range(200):
        host = '.'.join(rng.choice(labels) for _ in range(rng.randint(1, 4)))
        if rng.random() < 0.75:
            host += '.' + rng.choice(names)
        if rng.random() < 0.1:
            host += '.'
        hosts.append(host)
    hosts_file = os.path.join(directory, f'hosts{seed}')
    with open(hosts_file, 'w', encoding='utf-8') as f:
        f.write(''.join(h + '\n' for h in hosts))
    walked = subprocess.run([sys.executable, walk, json_path, hosts_file], check=True, capture_output=True,
                            text=True).stdout.splitlines()
    looked = run(listing, *hosts).stdout.splitlines()
    expect(f'{os.path.basename(json_path)}: hosts looked up', len(looked), len(hosts))
    for host, got, want in zip(hosts, looked, walked):
        expect(f'{os.path.basename(json_path)} {host}', got, want)
    covered = sum(1 for line in walked if line != 'none')
    if covered < 50:
        failures.append(f'{json_path}: only {covered} of 200 hosts covered')
    return listing


with tempfile.TemporaryDirectory() as directory:
    pinned_pem, pinned_hash = make_key(directory, 'pinned')
    other_pem, other_hash = make_key(directory, 'other')
    both_pem = os.path.join(directory, 'both.pem')
    with open(both_pem, 'w') as out:
        out.write(open(pinned_pem).read() + open(other_pem).read())

    round_trip(directory, os.path.join(source, 'net/http/transport_security_static.json'), 187)
    ours = {
        'pins_timestamp': 1766966400,
        'pinsets': [
            {'name': 'keys', 'static_spki_hashes': [pinned_hash], 'bad_static_spki_hashes': [other_hash],
             'report_uri': 'https://reports.example.test/'},
            {'name': 'others', 'static_spki_hashes': [other_hash], 'bad_static_spki_hashes': []},
        ],
        'entries': [
            {'name': 'a.test', 'mode': 'force-https', 'include_subdomains': True},
            {'name': 'b.a.test', 'include_subdomains': False, 'pins': 'keys',
             'include_subdomains_for_pinning': True},
            {'name': 'C.b.a.test', 'mode': 'force-https', 'include_subdomains': False},
            {'name': 'pins.test', 'mode': 'force-https', 'include_subdomains': True, 'pins': 'others'},
            {'name': 'plain.test', 'include_subdomains': False},
        ],
    }
    ours_json = os.path.join(directory, 'ours.json')
    with open(ours_json, 'w') as f:
        json.dump(ours, f)
    listing = round_trip(directory, ours_json, 7)

    # Pins given on the command line: the pinned key passes, the other fails, and either passes
    # when both are given.
    for chain, pins, want in [
        (pinned_pem, pinned_hash, 'pins ok'),
        (other_pem, pinned_hash, 'pins violated'),
        (other_pem, pinned_hash + ',' + other_hash, 'pins ok'),
        (both_pem, pinned_hash, 'pins ok'),
    ]:
        got = run('--chain', chain, '--pins', 'host.test=' + pins).stdout.strip()
        expect(f'--chain {os.path.basename(chain)} --pins {pins}', got, want)
    # Pins of the list: its bad key fails the chain even beside the good one; a subdomain is
    # covered through include_subdomains_for_pinning; a host without pins says so.
    got = run(listing, '--chain', pinned_pem, 'b.a.test', 'x.b.a.test', 'a.test', 'pins.test').stdout.splitlines()
    expect('list pins, pinned chain', got, ['pins ok', 'pins ok', 'no pins', 'pins violated'])
    got = run(listing, '--chain', both_pem, 'b.a.test', 'www.pins.test').stdout.splitlines()
    expect('list pins, chain with the bad key', got, ['pins violated', 'pins ok'])

    bad_list = os.path.join(directory, 'bad.txt')
    for text in ['entry b.test 4 00\nentry a.test 4 00\n', 'entry a.test 4 zz\n', 'pinset 0 - abc -\n', 'what\n']:
        with open(bad_list, 'w') as f:
            f.write(text)
        expect(f'list {text!r}', run(bad_list, 'a.test', check=False).returncode, 2)
    for args in [[], [listing], ['--pins', 'a.test=' + pinned_hash, 'a.test'], ['--chain', pinned_pem, '--pins', 'a.test=xyz'],
                 ['--chain', os.path.join(directory, 'none.pem'), '--pins', 'a.test=' + pinned_hash]]:
        expect(f'usage {args}', run(*args, check=False).returncode, 2)

if failures:
    print('\n'.join(failures))
    sys.exit(1)
print('ok')
