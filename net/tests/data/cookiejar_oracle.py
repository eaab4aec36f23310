"""Answers for the cookie store's tests from python's http.cookiejar.

Reads a JSON list of cases {"set_url", "lines", "get_url"} from stdin and prints a JSON list of
the Cookie header each case's second request would send ("" for none). Host-only cookies are kept
host-only (DomainStrictNonDomain), as RFC 6265 has them, and two-label country domains such as
co.uk are refused (strict_domain).
"""
import email.message
import http.cookiejar
import json
import sys
import urllib.request


class Response:
    def __init__(self, lines):
        self._message = email.message.Message()
        for line in lines:
            self._message["Set-Cookie"] = line

    def info(self):
        return self._message


def main():
    answers = []
    for case in json.load(sys.stdin):
        policy = http.cookiejar.DefaultCookiePolicy(
            strict_domain=True, strict_ns_domain=http.cookiejar.DefaultCookiePolicy.DomainStrictNonDomain)
        jar = http.cookiejar.CookieJar(policy)
        # One response per line: the jar applies a response's deletions before its other cookies.
        for line in case["lines"]:
            jar.extract_cookies(Response([line]), urllib.request.Request(case["set_url"]))
        request = urllib.request.Request(case["get_url"])
        jar.add_cookie_header(request)
        answers.append(request.get_header("Cookie") or "")
    json.dump(answers, sys.stdout)


main()
