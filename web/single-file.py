# SPDX-License-Identifier: MIT
# Writes the viewer as one HTML file: the page with its two scripts inline
# and the .wasm inside as base64, so that it works opened from disk.
#   python3 web/single-file.py PAGE ZIRN_JS ZIRN_WASM VIEWER_JS OUT
import base64
import os
import sys


def inline_script(code):
    # Nothing in a script may end the element early.
    return "<script>\n" + code.replace("</script", "<\\/script") + "\n</script>"


def main(page_path, zirn_js, zirn_wasm, viewer_js, out_path):
    with open(page_path, encoding="utf-8") as f:
        page = f.read()
    with open(zirn_js, encoding="utf-8") as f:
        glue = f.read()
    with open(zirn_wasm, "rb") as f:
        wasm = base64.b64encode(f.read()).decode("ascii")
    with open(viewer_js, encoding="utf-8") as f:
        viewer = f.read()
    scripts = {
        '<script src="zirn.js"></script>':
            inline_script(f'window.ZIRN_WASM_BASE64 = "{wasm}";') + "\n" + inline_script(glue),
        '<script src="viewer.js"></script>': inline_script(viewer),
    }
    for tag, code in scripts.items():
        if page.count(tag) != 1:
            sys.exit(f"single-file.py: {page_path} must hold {tag} once")
        page = page.replace(tag, code)
    with open(out_path + ".tmp", "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(out_path + ".tmp", out_path)


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit("usage: single-file.py PAGE ZIRN_JS ZIRN_WASM VIEWER_JS OUT")
    main(*sys.argv[1:])
