"""Announces one service over multicast DNS on 127.0.0.1 (python3-zeroconf) for the client tests.

Usage: mdns_announce.py DIR. Writes DIR/ready once the service is registered, waits for DIR/bye,
then unregisters it (its records go out again with a time to live of 0) and writes DIR/gone.
"""
import os
import socket
import sys
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def main():
    folder = sys.argv[1]
    zc = Zeroconf(interfaces=["127.0.0.1"], ip_version=IPVersion.V4Only)
    info = ServiceInfo(
        "_brontile._tcp.local.",
        "Test Printer._brontile._tcp.local.",
        addresses=[socket.inet_aton("127.0.0.1")],
        port=8631,
        server="printer-host.local.",
    )
    zc.register_service(info)
    open(os.path.join(folder, "ready"), "w").close()
    deadline = time.time() + 60
    while not os.path.exists(os.path.join(folder, "bye")) and time.time() < deadline:
        time.sleep(0.05)
    zc.unregister_service(info)
    open(os.path.join(folder, "gone"), "w").close()
    zc.close()


if __name__ == "__main__":
    main()
