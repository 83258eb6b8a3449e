"""The dev backend's certificates: a private CA, made once per state folder, and a
server certificate for 127.0.0.1 and localhost signed by it.

The demo and test builds of the launcher trust the CA file (ca.pem); nothing else
does. The CA is kept across runs so a demo build stays valid; the server
certificate is renewed when it is missing, no longer signed by the CA, or about to
expire.
"""

from __future__ import annotations

import os
import subprocess
import tempfile
from pathlib import Path

CA_DAYS = 3650
SERVER_DAYS = 825
RENEW_BEFORE_SECONDS = 30 * 24 * 3600


class CertError(RuntimeError):
    pass


class Paths:
    def __init__(self, state_dir: Path):
        self.dir = state_dir / "tls"
        self.ca_cert = self.dir / "ca.pem"
        self.ca_key = self.dir / "ca.key"
        self.server_cert = self.dir / "server.pem"
        self.server_key = self.dir / "server.key"


def _openssl(*args: str, cwd: Path) -> None:
    result = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise CertError(f"openssl {args[0]} a échoué : {result.stderr.strip()}")


def _valid(cert: Path, ca: Path, work: Path) -> bool:
    """True when cert is signed by ca and stays valid for a while."""
    check = subprocess.run(["openssl", "verify", "-CAfile", str(ca), str(cert)],
                           cwd=work, capture_output=True, text=True)
    if check.returncode != 0:
        return False
    end = subprocess.run(["openssl", "x509", "-in", str(cert), "-noout",
                          "-checkend", str(RENEW_BEFORE_SECONDS)],
                         cwd=work, capture_output=True, text=True)
    return end.returncode == 0


def _install(tmp: Path, name: str, target: Path) -> None:
    os.replace(tmp / name, target)


def ensure(state_dir: Path) -> Paths:
    """Makes what is missing and returns the paths; safe to call on every start."""
    paths = Paths(state_dir)
    paths.dir.mkdir(parents=True, exist_ok=True)
    os.chmod(paths.dir, 0o700)  # the keys live here

    # Files are made in a private temporary folder and moved in whole, so an
    # interrupted run never leaves a key without its certificate.
    with tempfile.TemporaryDirectory(dir=paths.dir) as tmp_name:
        tmp = Path(tmp_name)
        if not (paths.ca_cert.exists() and paths.ca_key.exists()):
            _openssl("req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                     "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", str(CA_DAYS),
                     "-subj", "/O=Tarnwick dev stack/CN=Tarnwick dev CA",
                     "-addext", "basicConstraints=critical,CA:TRUE,pathlen:0",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                     cwd=tmp)
            _install(tmp, "ca.key", paths.ca_key)
            _install(tmp, "ca.pem", paths.ca_cert)
            paths.server_cert.unlink(missing_ok=True)

        if not (paths.server_cert.exists() and paths.server_key.exists()
                and _valid(paths.server_cert, paths.ca_cert, tmp)):
            (tmp / "server.ext").write_text(
                "basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
            _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", "server.key", "-out", "server.csr",
                     "-subj", "/O=Tarnwick dev stack/CN=127.0.0.1", cwd=tmp)
            _openssl("x509", "-req", "-in", "server.csr", "-CA", str(paths.ca_cert),
                     "-CAkey", str(paths.ca_key), "-set_serial", str(int.from_bytes(os.urandom(8), "big")),
                     "-days", str(SERVER_DAYS), "-extfile", "server.ext", "-out", "server.pem", cwd=tmp)
            _install(tmp, "server.key", paths.server_key)
            _install(tmp, "server.pem", paths.server_cert)

    for key in (paths.ca_key, paths.server_key):
        os.chmod(key, 0o600)
    return paths
