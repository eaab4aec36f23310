"""Reads the reports a collector kept (report_collector.py) and prints, per report, its content
type, its members in order, hostname, port, include-subdomains, noted-hostname, the number of
served and validated certificates, and the known pins.

Usage: check_pin_report.py OUTPUT"""
import json
import sys

with open(sys.argv[1], encoding='utf-8') as f:
    for line in f:
        kept = json.loads(line)
        report = json.loads(kept['body'])
        print(kept['type'], ','.join(report), report['hostname'], report['port'], report['include-subdomains'],
              report['noted-hostname'], len(report['served-certificate-chain']),
              len(report['validated-certificate-chain']),
              all(c.startswith('-----BEGIN CERTIFICATE-----') for c in report['served-certificate-chain']),
              ' '.join(report['known-pins']))
