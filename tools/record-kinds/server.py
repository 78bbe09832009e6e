# Page server for probe.c: /page.html asks for two images and a script; /other.html for one image;
# /framed.html shows /page.html in an iframe (FRAME=other: of localhost, another site; FRAME_PATH:
# another path, /r/page.html or /page.html#top); /r/page.html answers 302 with /page.html.
# page.html runs what its parent posts to it.
# Every request is logged with its time. IMAGES: the images' Cache-Control (max-age=3600).
import http.server, sys, time, json, os
port, log = int(sys.argv[1]), sys.argv[2]
# The images come from another site (localhost), as ads do.
PAGES = {'/page.html': ('<!doctype html><title>P</title><img src="http://localhost:%d/a.png">'
                        '<img src="http://localhost:%d/b.png"><script src="/ok.js"></script>'
                        '<a id="self" href="/page.html">again</a>'
                        '<script>addEventListener("message", e => eval(e.data))</script>' % (port, port)).encode(),
         '/other.html': b'<!doctype html><title>O</title><img src="/c.png">',
         '/framed.html': ('<!doctype html><title>F</title><iframe src="%s%s"></iframe>' % (
             'http://localhost:%d' % port if os.environ.get('FRAME') == 'other' else '',
             os.environ.get('FRAME_PATH', '/page.html'))).encode()}
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def do_GET(self):
        p = self.path.split('?')[0]
        with open(log, 'a') as f: f.write(json.dumps({'t': round(time.time(), 2), 'path': p + ('(if-none-match)' if self.headers.get('If-None-Match') else '') + ('(if-range)' if self.headers.get('If-Range') else '')}) + '\n')
        if p == '/r/page.html':
            self.send_response(302); self.send_header('Location', '/page.html'); self.send_header('Content-Length', '0'); self.end_headers(); return
        body, ct = (PAGES[p], 'text/html') if p in PAGES else (b'\x89PNG', 'image/png')
        self.send_response(200); self.send_header('Content-Type', ct)
        if p in PAGES:
            self.send_header('Cache-Control', 'no-store')
        else:
            self.send_header('ETag', '"%s"' % p); self.send_header('Cache-Control', os.environ.get('IMAGES', 'max-age=3600'))
        self.send_header('Content-Length', str(len(body))); self.end_headers(); self.wfile.write(body)
http.server.ThreadingHTTPServer(('127.0.0.1', port), H).serve_forever()
