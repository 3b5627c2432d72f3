"""A pre-signed upload through the real binary to a TLS server on 127.0.0.1 whose
certificate is made here: the PUT as received, the answer, and logs without the URL."""

import http.server
import ssl
import subprocess
import threading

from keyring_session import log_text

HOST = "bucket.s3.amazonaws.com"
URL = f"https://{HOST}/drawings/plan.jex?X-Amz-Credential=c&X-Amz-Signature=secret-signature"


class Recorder(http.server.BaseHTTPRequestHandler):
    seen = []

    def do_PUT(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        Recorder.seen.append((self.path, dict(self.headers.items()), body))
        self.send_response(201)
        self.send_header("X-Seen", "yes")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


def serve(tmp_path):
    cert, key = str(tmp_path / "cert.pem"), str(tmp_path / "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", f"/CN={HOST}", "-addext", f"subjectAltName=DNS:{HOST}",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, cert


def test_an_upload_is_sent_once_and_its_url_never_logged(launch, home, tmp_path):
    Recorder.seen = []
    server, cert = serve(tmp_path)
    try:
        app = launch(env={"PLOTVANE_S3_CA_FILE": cert, "PLOTVANE_S3_CONNECT_PORT": str(server.server_address[1])})
        c = app.client
        reply = c.invoke("prepare_s3_upload", {"url": URL, "headers": [["x-amz-meta-name", "plan"]]})
        assert reply["ok"], reply
        rid = reply["value"]
        assert isinstance(rid, int)

        send = [["x-plotvane-upload", f"+{rid}"]]
        reply = c.invoke("send_s3_upload", headers=send, body=b"drawing bytes", timeout=30)
        assert reply["ok"], reply
        answer = reply["value"]
        assert (answer["status"], answer["statusText"], answer["body"]) == (201, "Created", "ok")
        assert ["x-seen", "yes"] in answer["headers"]
        (path, headers, body), = Recorder.seen
        assert path == "/drawings/plan.jex?X-Amz-Credential=c&X-Amz-Signature=secret-signature"
        assert body == b"drawing bytes"
        assert headers["x-amz-meta-name"] == "plan" and "Expect" not in headers

        reply = c.invoke("send_s3_upload", headers=send, body=b"again", timeout=30)
        assert not reply["ok"] and reply["error"] == "Upload already sent"
        before = set(c.windows())
        assert c.invoke("create_new_window_command")["ok"]
        (other,) = set(c.windows()) - before
        reply = c.invoke("send_s3_upload", headers=send, body=b"x", window=other)
        assert not reply["ok"] and reply["error"] == f"The resource id {rid} is invalid."
        assert c.invoke("close_s3_upload", {"rid": rid})["value"] is None
        reply = c.invoke("send_s3_upload", headers=send, body=b"x")
        assert not reply["ok"] and reply["error"] == f"The resource id {rid} is invalid."

        reply = c.invoke("prepare_s3_upload", {"url": URL.replace("https:", "http:"), "headers": []})
        assert not reply["ok"] and reply["error"] == "Binary uploads require a presigned HTTPS S3 URL"
        assert len(Recorder.seen) == 1
        log = log_text(home)
        assert log, "the app keeps a log"
        assert "secret-signature" not in log and HOST not in log
    finally:
        server.shutdown()
