#!/usr/bin/python3
"""Builds the DNS response fixtures of the net tests with dnspython.

Run with Debian's interpreter (the one python3-dnspython installs for): /usr/bin/python3 net/tests/data/make_fixtures.py. The outputs are committed; rerun
only to change them. Every response answers a query with identifier 0x1234, recursion desired and
no EDNS, so that a test can rebuild the query with our own code and validate the response against it.
"""
import base64
import json
import os

import dns.flags
import dns.message
import dns.name
import dns.rcode
import dns.rdata
import dns.rdataclass
import dns.rdatatype
import dns.rrset

HERE = os.path.dirname(os.path.abspath(__file__))
QUERY_ID = 0x1234
ECH = base64.b64encode(b"\x00\x45\xfe\x0d-example-ech-config-bytes").decode()


def response(qname, qtype, answers=(), authority=(), additional=(), rcode=dns.rcode.NOERROR):
    query = dns.message.make_query(qname, qtype, use_edns=False)
    query.id = QUERY_ID
    message = dns.message.make_response(query)
    message.set_rcode(rcode)
    for section, records in ((message.answer, answers), (message.authority, authority),
                             (message.additional, additional)):
        for name, ttl, rdtype, text in records:
            section.append(dns.rrset.from_text(name, ttl, "IN", rdtype, text))
    return message


def write(name, message):
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(message.to_wire())


def main():
    chain = [("example.com.", 100, "CNAME", "a.example.net."),
             ("a.example.net.", 200, "CNAME", "b.example.org."),
             ("b.example.org.", 300, "A", "192.0.2.1")]
    write("cname_chain.bin", response("example.com", "A", chain))
    write("cname_extra.bin", response("example.com", "A",
                                      chain + [("unrelated.example.", 100, "CNAME", "other.example.")]))
    write("cname_loop.bin", response("a.example", "A", [("a.example.", 60, "CNAME", "b.example."),
                                                        ("b.example.", 60, "CNAME", "a.example.")]))
    write("cname_only.bin", response("example.com", "AAAA", chain[:2]))

    # The answer's owner name is compressed to a pointer; point it at itself instead.
    wire = bytearray(response("example.com", "A", [("example.com.", 60, "A", "192.0.2.1")]).to_wire())
    answer_offset = 12 + len(b"\x07example\x03com\x00") + 4
    assert wire[answer_offset:answer_offset + 2] == b"\xc0\x0c"
    wire[answer_offset:answer_offset + 2] = bytes([0xC0, answer_offset])
    with open(os.path.join(HERE, "self_pointer.bin"), "wb") as out:
        out.write(bytes(wire))

    soa = ("example.com.", 300, "SOA", "ns.example.com. admin.example.com. 1 7200 3600 1209600 3600")
    write("nxdomain_soa.bin", response("missing.example.com", "A", authority=[soa], rcode=dns.rcode.NXDOMAIN))
    write("nxdomain_no_soa.bin", response("missing.example.com", "A", rcode=dns.rcode.NXDOMAIN))

    write("https_port.bin", response("example.com", "HTTPS",
                                     [("example.com.", 300, "HTTPS", "1 . alpn=h2 port=8443")]))
    https_records = [
        ("example.com.", 300, "HTTPS", f"1 . alpn=h3,h2 ech={ECH}"),
        ("example.com.", 600, "HTTPS",
         "2 svc.example.com. alpn=h2 no-default-alpn port=443 ipv4hint=192.0.2.1,192.0.2.2 "
         "ipv6hint=2001:db8::1 key65000=\"opaque\""),
        ("example.com.", 900, "HTTPS", "3 . mandatory=alpn alpn=h2"),
    ]
    message = response("example.com", "HTTPS", https_records)
    write("https_params.bin", message)
    # What dnspython itself reads back from those records, for the test to compare with.
    expected = []
    for rdata in (rdata for rrset in message.answer for rdata in rrset):
        params = {int(k): v for k, v in rdata.params.items()}
        target = "" if rdata.target == dns.name.root else rdata.target.to_text(omit_final_dot=True)
        entry = {"priority": rdata.priority, "target": target,
                 "alpn": [], "no_default_alpn": 2 in params, "port": None, "ech": "", "ipv4hint": [],
                 "ipv6hint": [], "mandatory": []}
        if 0 in params:
            entry["mandatory"] = sorted(int(k) for k in params[0].keys)
        if 1 in params:
            entry["alpn"] = [x.decode() for x in params[1].ids]
        if 3 in params:
            entry["port"] = params[3].port
        if 4 in params:
            entry["ipv4hint"] = list(params[4].addresses)
        if 5 in params:
            entry["ech"] = params[5].ech.hex()
        if 6 in params:
            entry["ipv6hint"] = list(params[6].addresses)
        expected.append(entry)
    expected.sort(key=lambda e: e["priority"])
    with open(os.path.join(HERE, "https_params.json"), "w") as out:
        json.dump(expected, out, indent=1, sort_keys=True)
        out.write("\n")

    write("srv.bin", response("_sip._tcp.example.com", "SRV", [
        ("_sip._tcp.example.com.", 60, "SRV", "20 0 5060 late.example.com."),
        ("_sip._tcp.example.com.", 60, "SRV", "10 10 5060 a.example.com."),
        ("_sip._tcp.example.com.", 60, "SRV", "10 0 5061 b.example.com."),
        ("_sip._tcp.example.com.", 60, "SRV", "10 30 5062 c.example.com."),
    ]))
    write("txt.bin", response("example.com", "TXT", [("example.com.", 60, "TXT", '"v=spf1 -all" "second"'),
                                                     ("example.com.", 30, "TXT", '""')]))

    # Typical answers for the benchmark and the fuzzer's seeds.
    write("typical_a.bin", response("www.example.com", "A", [
        ("www.example.com.", 300, "CNAME", "www.example.com.edge.example.net."),
        ("www.example.com.edge.example.net.", 20, "A", "192.0.2.10"),
        ("www.example.com.edge.example.net.", 20, "A", "192.0.2.11"),
        ("www.example.com.edge.example.net.", 20, "A", "192.0.2.12"),
        ("www.example.com.edge.example.net.", 20, "A", "192.0.2.13"),
    ]))
    write("typical_aaaa.bin", response("www.example.com", "AAAA", [
        ("www.example.com.", 300, "CNAME", "www.example.com.edge.example.net."),
        ("www.example.com.edge.example.net.", 20, "AAAA", "2001:db8::10"),
        ("www.example.com.edge.example.net.", 20, "AAAA", "2001:db8::11"),
    ]))
    write("typical_https.bin", response("www.example.com", "HTTPS", [
        ("www.example.com.", 300, "HTTPS",
         f"1 . alpn=h3,h2 ipv4hint=192.0.2.10,192.0.2.11 ech={ECH} ipv6hint=2001:db8::10,2001:db8::11"),
        ("www.example.com.", 300, "HTTPS", "2 . alpn=h2 ipv4hint=192.0.2.10 ipv6hint=2001:db8::10"),
    ]))


if __name__ == "__main__":
    main()
