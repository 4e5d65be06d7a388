"""The README's picture of the web view: plchost runs the toggle scenario (at 100 ms a cycle, so
that its changes spread over seconds) with --web, headless Chromium shows the page with the
scenario's signals in the trend, and the screenshot goes to the file named (docs/web-view.png).

  ORLINTA_PLCHOST=build/native/plchost ORLINTA_LIBRARY_DIR=build/native \\
      /usr/bin/python3 tests/web/screenshot.py docs/web-view.png
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from web_fixture import WebPlchost, chromium, close_chromium, wait_until  # noqa: E402

SCENARIO = os.path.join(os.path.dirname(__file__), "..", "host", "toggle_scenario.txt")
SIGNALS = ("MASTER_ON", "A_IN1", "A_IN2", "A_OUT")


def main(output):
    with open(SCENARIO) as source:
        # The run goes on after the scenario's last change: the page is looked at while it runs.
        lines = [line for line in source if not line.startswith("cycles")]
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as scenario:
        scenario.writelines(lines)
    plchost = WebPlchost("toggleplc", extra=("--scenario", scenario.name, "--period", "100"))
    driver = chromium(1280, 1040)
    try:
        driver.get(plchost.url)
        wait_until(lambda: driver.execute_script("return window.orlinta.columns.length;") > 0)
        for name in SIGNALS:
            driver.execute_script(
                "document.querySelector('tr[data-name=\"' + arguments[0] + '\"] "
                "input.trend-pick').click();", name)
        if not wait_until(lambda: driver.execute_script("return window.orlinta.tick;") >= 40, 30):
            raise RuntimeError("the scenario did not run:\n" + plchost.output())
        driver.execute_script("const t = window.orlinta.trend; t.span = 4.1; t.setPaused(true);"
                              "document.getElementById('pause').textContent = 'resume';")
        wait_until(lambda: False, 1.0)  # a few frames to draw
        driver.save_screenshot(output)
    finally:
        close_chromium(driver)
        plchost.stop()
        os.unlink(scenario.name)


if __name__ == "__main__":
    main(sys.argv[1])
