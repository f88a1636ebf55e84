"""What a client sees of the request contract on the wire: Accept parameters, quoted values in
error messages, paths that are not UTF-8, and the negotiation trace."""

import json
import unittest

from harness import Server, SharedServerTest, clean_env, http_exchange

HOST = "127.0.0.1"
ENTRY = b"/data/lumatrix-interfaces/logical-interface="


def exchange(port, method, target, headers=(), body=b""):
    """One request on its own connection; returns (status, body bytes)."""
    head = b"%s %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" % (method, target)
    for name, value in headers:
        head += name + b": " + value + b"\r\n"
    if body:
        head += b"Content-Length: %d\r\n" % len(body)
    reply = http_exchange(HOST, port, head + b"\r\n" + body)
    status_line, _, rest = reply.partition(b"\r\n")
    _, _, payload = rest.partition(b"\r\n\r\n")
    return int(status_line.split(b" ")[1]), payload


def error_body(code, message):
    return b'{"code":%d,"message":"%s"}' % (code, message)


def check_rows(test, port, rows):
    for method, target, headers, body, status, expected in rows:
        with test.subTest(method=method, target=target, headers=headers):
            got_status, got_body = exchange(port, method, target, headers, body)
            test.assertEqual(got_status, status)
            test.assertEqual(got_body, expected)
            if got_body:
                # Every answer is UTF-8 JSON text.
                json.loads(got_body.decode("utf-8"))


class Contract(SharedServerTest):
    def test_parameters_other_than_q_change_nothing(self):
        get = ENTRY + b"1"
        rows = [(b"GET", get, [(b"Accept", accept)], b"", 200, b"") for accept in (
            b"text/html;q=0.9;level=1, application/yang-data+json",
            b"text/html;q=0.5;charset=utf-8,application/yang-data+json",
            b"application/yang-data+json;seq=0",
            b"application/yang-data+json;xq=0, text/html",
            b'application/yang-data+json;x="a, b;q=0"',
        )]
        rows.append((b"GET", get, [(b"Accept", b"application/yang-data+json;Q=0")], b"", 406,
                     error_body(406, b"unsupported media type requested, only "
                                     b"[application/yang-data+json] are available")))
        check_rows(self, self.port, rows)

    def test_quoted_values_escape_what_does_not_print(self):
        def index_row(key, quoted):
            return (b"GET", ENTRY + key, [], b"", 422,
                    error_body(601, b'index in path must be of type int64: \\"%s\\"' % quoted))

        check_rows(self, self.port, [
            index_row(b"%C2%85", b"\\\\u0085"),
            index_row(b"%C2%9B", b"\\\\u009b"),
            index_row(b"%E2%80%A8", b"\\\\u2028"),
            index_row(b"%F3%B0%80%80", b"\\\\U000f0000"),
            index_row(b"%E9", b"\\\\xe9"),
            index_row(b"caf%C3%A9", b"caf\xc3\xa9"),
            (b"PUT", ENTRY + b"1", [(b"Content-Type", b"text/\xc2\x85")], b"{}", 400,
             error_body(400, b'parsing Content-Type header from \\"text/\\\\u0085\\" failed, '
                             b"because mime: expected token after slash")),
        ])

    def test_path_that_is_not_utf8_is_shown_percent_encoded(self):
        check_rows(self, self.port, [
            (b"GET", b"/\xe9", [], b"", 404, error_body(404, b"path /%E9 was not found")),
            (b"GET", b"/a\xff\xfeb", [], b"", 404,
             error_body(404, b"path /a%FF%FEb was not found")),
            (b"GET", b"/\xed\xa0\x80", [], b"", 404,
             error_body(404, b"path /%ED%A0%80 was not found")),
            (b"GET", b"/caf\xc3\xa9", [], b"", 404,
             error_body(404, b"path /caf\xc3\xa9 was not found")),
        ])


class NegotiationTrace(unittest.TestCase):
    def test_offers_accept_value_and_outcome_are_traced(self):
        for switch in ("DEBUG", "SWAGGER_DEBUG"):
            with self.subTest(switch=switch), \
                    Server(env=clean_env(**{switch: "1"}), wait_for=["http"]) as s:
                port = s.port("http")
                self.assertEqual(exchange(port, b"GET", ENTRY + b"1")[0], 200)
                s.wait_line(r'negotiated the acceptable reply: Accept \(none\), '
                            r'offers \[application/yang-data\+json\], default "": '
                            r'chose application/yang-data\+json$')
                s.wait_line(r'negotiated the reply format: Accept \(none\), '
                            r'offers \[application/yang-data\+json application/json\], '
                            r'default "": chose application/yang-data\+json$')
                self.assertEqual(exchange(port, b"GET", ENTRY + b"1",
                                          [(b"Accept", b"application/json")])[0], 406)
                s.wait_line(r'negotiated the acceptable reply: Accept "application/json", '
                            r'offers \[application/yang-data\+json\], default "": none$')
                s.wait_line(r'negotiated the reply format: Accept "application/json", '
                            r'offers \[application/yang-data\+json application/json\], '
                            r'default "": chose application/json$')

    def test_routing_trace_escapes_the_target(self):
        # A target with quotes and bytes above 0x7f reaches the router as it was sent.
        with Server(env=clean_env(DEBUG="1"), wait_for=["http"]) as s:
            self.assertEqual(exchange(s.port("http"), b"GET", b'/x"\xff')[0], 404)
            line = s.wait_line(r"no route for GET ").string
            self.assertIn('no route for GET /x\\"\\xff (', line)

    def test_switched_off_by_false_and_0(self):
        with Server(env=clean_env(SWAGGER_DEBUG="false", DEBUG="0"), wait_for=["http"]) as s:
            self.assertEqual(exchange(s.port("http"), b"GET", ENTRY + b"1")[0], 200)
            s.stop()
            self.assertEqual([l for l in s.lines if "negotiated" in l or "route" in l], [])


if __name__ == "__main__":
    unittest.main()
