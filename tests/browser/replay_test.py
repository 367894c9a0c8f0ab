"""The replay page in a real headless Chromium, driven through Selenium.

Each test process races ten controllers on the default track with
karvona-race (--replay, --json, --telemetry), opens the page from file:// and
checks it as a user meets it. Run by CTest (tests/browser/CMakeLists.txt),
one test method per CTest test:

    replay_test.py RACE_EXE PLUGIN_DIR OUT_DIR [unittest arguments]
"""
import csv
import io
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

RACE_EXE, PLUGIN_DIR, OUT_DIR = sys.argv[1:4]
CONTROLLERS = ["ferrow", "brovik", "quillet", "drassel", "morvane", "drassel_mini",
               "fennick", "harlix", "skimmel", "grindle"]


def make_race(folder, cars, *extra):
    """Races `cars` together; returns the page, the JSON and the telemetry folder."""
    page = os.path.join(folder, "race.html")
    # brovik reads and writes its settings under XDG_CONFIG_HOME: a fresh one, its defaults.
    os.environ["XDG_CONFIG_HOME"] = os.path.join(folder, "config")
    subprocess.run([RACE_EXE, "--plugins", PLUGIN_DIR, *cars, "--replay", page, "--json",
                    os.path.join(folder, "race.json"), "--telemetry", os.path.join(folder, "telemetry"),
                    "--logs", os.path.join(folder, "logs"), "--no-progress", *extra],
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, "race.json")) as f:
        return page, json.load(f)["races"][0]


def read_telemetry(race):
    rows = {}
    for car in race["cars"]:
        with open(car["telemetry_file"]) as f:
            rows[car["label"]] = list(csv.DictReader(f))
    return rows


def start_browser(folder):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for arg in ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--no-first-run", "--disable-default-apps", "--window-size=1500,1100",
                "--force-device-scale-factor=1", "--user-data-dir=" + os.path.join(folder, "profile"),
                "--disable-dev-shm-usage"]:  # a container's small /dev/shm would crash the renderer
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options)


class RaceInBrowser(unittest.TestCase):
    """One race's page, opened once for the tests of a class."""

    @classmethod
    def open_race(cls, cars, *extra):
        cls.folder = tempfile.mkdtemp(prefix="karvona-replay-")
        cls.page, cls.race = make_race(cls.folder, cars, *extra)
        cls.telemetry = read_telemetry(cls.race)
        cls.driver = start_browser(cls.folder)
        cls.driver.get_log("performance")  # what the browser loaded for itself at its start
        started = time.monotonic()
        cls.driver.get("file://" + cls.page)
        WebDriverWait(cls.driver, 20).until(lambda d: d.execute_script("return !!(window.replay && window.replay.ready)"))
        cls.load_seconds = time.monotonic() - started

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)


class ReplayPage(RaceInBrowser):
    @classmethod
    def setUpClass(cls):
        cls.open_race(CONTROLLERS)

    def fresh(self):
        """Back to the start: paused at 0, the whole track in view."""
        self.js("replay.pause(); replay.follow(null); replay.fit(); replay.seek(0);")

    def test_loads_from_file_with_no_console_error_and_no_network_request(self):
        # For information: the opening times depend on the machine and its load.
        print("page %d bytes, ready %.3f s after the request; stages (ms after navigation): %s" % (
            os.path.getsize(self.page), self.load_seconds, self.js("return replay.timings")))
        errors = [e for e in self.driver.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(errors, [])
        requests = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent" and message["params"].get("documentURL") == "file://" + self.page:
                requests.append(message["params"]["request"]["url"])
        # The page itself, nothing else (no script, style, font or image fetched).
        self.assertEqual([u for u in requests if not u.startswith("data:")], ["file://" + self.page])
        self.assertEqual(self.js("return performance.getEntriesByType('resource').length"), 0)

    def test_shows_the_cars_laps_and_sector_times_of_the_race_json(self):
        cars = self.race["cars"]
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#results tbody tr")
        self.assertEqual(sorted(r.get_attribute("data-car") for r in rows), sorted(c["label"] for c in cars))
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#order tbody tr")), len(cars))
        self.assertEqual(self.js("return replay.laps"), self.race["laps"])
        self.assertEqual(self.js("return replay.sectorEnds"), self.race["sector_ends"])
        best = self.race["best"]
        shown_best = 0
        for car in cars:
            row = self.driver.find_element(By.CSS_SELECTOR, '#results tr[data-car="%s"]' % car["label"])
            laps = row.find_elements(By.CSS_SELECTOR, "td.lap[data-value]")
            self.assertEqual([float(c.get_attribute("data-value")) for c in laps], car["lap_times"], car["label"])
            sectors = row.find_elements(By.CSS_SELECTOR, "td.sector[data-value]")
            expected = [t for lap in car["sector_times"] for t in lap]
            self.assertEqual([float(c.get_attribute("data-value")) for c in sectors], expected, car["label"])
            self.assertEqual(len(expected), 3 * self.race["laps"])
            for cell in laps + sectors:
                value = float(cell.get_attribute("data-value"))
                is_best = value == best["lap_time"] if "lap" in cell.get_attribute("class") and not cell.get_attribute(
                    "data-sector") else value == best["sector_times"][int(cell.get_attribute("data-sector"))]
                self.assertEqual("best" in cell.get_attribute("class").split(), is_best, cell.text)
                shown_best += is_best
        self.assertGreaterEqual(shown_best, 4)  # the best lap and three best sectors

    def test_play_advances_the_clock_and_space_pauses(self):
        self.fresh()
        clock = self.driver.find_element(By.ID, "clock").text
        self.driver.find_element(By.ID, "play").click()
        started = time.monotonic()
        self.assertTrue(self.js("return replay.playing"))
        # The clock runs at the real time's pace (a busy machine draws fewer frames, not a slower clock).
        WebDriverWait(self.driver, 10).until(lambda d: d.execute_script("return replay.time") > 0.2)
        first = self.js("return replay.time")
        self.assertLess(first, (time.monotonic() - started) * 1.5 + 0.1)
        Select(self.driver.find_element(By.ID, "speed")).select_by_value("16")
        switched = time.monotonic()
        WebDriverWait(self.driver, 10).until(lambda d: d.execute_script("return replay.time") > first + 3.0)
        self.assertGreater(self.js("return replay.time") - first, (time.monotonic() - switched) * 4)
        # Space where the focus is after the click on Play: it pauses once.
        ActionChains(self.driver).send_keys(Keys.SPACE).perform()
        paused = self.js("return replay.time")
        self.assertFalse(self.js("return replay.playing"))
        time.sleep(0.3)
        self.assertEqual(self.js("return replay.time"), paused)
        self.assertNotEqual(self.driver.find_element(By.ID, "clock").text, clock)
        # One step forward and back with the arrow keys.
        self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_RIGHT)
        self.assertAlmostEqual(self.js("return replay.time"), (round(paused / self.race["dt"]) + 1) * self.race["dt"])
        self.js("replay.setSpeed(1)")

    def pixel(self, x, y):
        return self.js("const c = document.getElementById('track');"
                       "return Array.from(c.getContext('2d').getImageData(arguments[0], arguments[1], 1, 1).data);",
                       round(x), round(y))

    def check_positions(self, step):
        t = step * self.race["dt"]
        self.js("replay.seek(arguments[0])", t)
        shown = {c["label"]: c for c in self.js("return replay.cars()")}
        for label, rows in self.telemetry.items():
            row = rows[min(step, len(rows) - 1)]
            self.assertAlmostEqual(shown[label]["x"], float(row["x"]), delta=1e-3, msg=label)
            self.assertAlmostEqual(shown[label]["y"], float(row["y"]), delta=1e-3, msg=label)
            self.assertAlmostEqual(shown[label]["speed"], float(row["speed"]), delta=1e-3, msg=label)
            self.assertAlmostEqual(shown[label]["distance"], float(row["distance"]), delta=1e-2, msg=label)
            # Fixed point: hundredths of a degree, the commands to the CSV's four decimals.
            self.assertAlmostEqual(shown[label]["heading"], float(row["heading"]), delta=0.006, msg=label)
            self.assertAlmostEqual(shown[label]["slip"], float(row["slip"]), delta=0.006, msg=label)
            for command in ("torque", "steer", "brakes"):
                self.assertAlmostEqual(shown[label][command], float(row[command]), delta=1e-4 + 1e-7, msg=label)
            self.assertEqual(shown[label]["waypoint"], int(row["waypoint"]), label)
            self.assertEqual(shown[label]["blocked"], row["blocked"] == "1", label)
            self.assertEqual(shown[label]["wall"], row["wall_contact"] == "1", label)
        # On the canvas: a car's middle shows its colour, unless another car
        # or a label lies over it.
        checked = 0
        for label, car in shown.items():
            x, y = car["canvas"]
            covered = False
            for other in shown.values():
                if other is car:
                    continue
                ox, oy = other["canvas"]
                near = math.hypot(ox - x, oy - y) < 24
                under_label = ox + 5 <= x <= ox + 140 and oy - 32 <= y <= oy - 2
                covered = covered or near or under_label
            if covered:
                continue
            want = [int(car["colour"][i:i + 2], 16) for i in (1, 3, 5)]
            got = self.pixel(x, y)[:3]
            self.assertTrue(all(abs(a - b) <= 8 for a, b in zip(got, want)), "%s at %s: %s, not %s" % (label, (x, y), got, want))
            checked += 1
        return checked

    def test_seeking_puts_every_car_at_its_telemetry_position(self):
        self.fresh()
        checked = sum(self.check_positions(step) for step in (300, 450, 900, 1300, 1800, 2500))
        self.assertGreaterEqual(checked, 12)

    def test_follow_keeps_the_car_in_the_middle_and_wheel_and_drag_move_the_view(self):
        self.fresh()
        canvas = self.driver.find_element(By.ID, "track")
        Select(self.driver.find_element(By.ID, "follow")).select_by_visible_text("grindle")
        self.assertEqual(self.js("return replay.following"), "grindle")
        width, height = self.js("const c = document.getElementById('track'); return [c.width, c.height];")
        for step in (300, 1200):
            self.js("replay.seek(arguments[0])", step * self.race["dt"])
            car = next(c for c in self.js("return replay.cars()") if c["label"] == "grindle")
            self.assertAlmostEqual(car["canvas"][0], width / 2, delta=1)
            self.assertAlmostEqual(car["canvas"][1], height / 2, delta=1)
        self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
        self.assertIsNone(self.js("return replay.following"))

        # Wheel up over the canvas zooms in around the cursor.
        scale = self.js("return replay.scale")
        centre = self.js("return replay.centre")
        ActionChains(self.driver).scroll_to_element(canvas).scroll_by_amount(0, -300).perform()
        time.sleep(0.2)
        ActionChains(self.driver).move_to_element(canvas).perform()
        from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
        ActionChains(self.driver).scroll_from_origin(ScrollOrigin.from_element(canvas), 0, -400).perform()
        WebDriverWait(self.driver, 10).until(lambda d: d.execute_script("return replay.scale") > scale * 1.5)
        # The middle of the canvas stays on the same spot when the wheel turns there.
        self.assertAlmostEqual(self.js("return replay.centre")[0], centre[0], delta=1.0)
        # Dragging pans by the distance dragged.
        scale = self.js("return replay.scale")
        before = self.js("return replay.centre")
        ActionChains(self.driver).move_to_element(canvas).click_and_hold().move_by_offset(60, 0).move_by_offset(
            60, 40).release().perform()
        after = self.js("return replay.centre")
        self.assertAlmostEqual(after[0], before[0] - 120 / scale, delta=2 / scale)
        self.assertAlmostEqual(after[1], before[1] + 40 / scale, delta=2 / scale)

    def test_clicking_an_event_seeks_to_it(self):
        self.fresh()
        items = self.driver.find_elements(By.CSS_SELECTOR, "#events li.wall")
        self.assertGreater(len(items), 0)
        item = items[len(items) // 2]
        self.driver.execute_script("arguments[0].scrollIntoView()", item)
        item.click()
        self.assertAlmostEqual(self.js("return replay.time"), float(item.get_attribute("data-t")), places=6)
        self.assertFalse(self.js("return replay.playing"))
        # The lap events on the timeline: a click on one seeks to it.
        lap = self.js("return replay.events.find(e => e.kind === 'lap')")
        self.js("replay.seek(0)")
        timeline = self.driver.find_element(By.ID, "timeline")
        x = self.js("const c = document.getElementById('timeline');"
                    "return 4 + arguments[0] / replay.duration * (c.clientWidth - 8);", lap["t"])
        ActionChains(self.driver).move_to_element_with_offset(timeline, round(x - timeline.size["width"] / 2), 0).click().perform()
        self.assertAlmostEqual(self.js("return replay.time"), lap["t"], delta=2 * self.race["dt"] * 10)
        self.assertTrue(any(abs(e["t"] - self.js("return replay.time")) < 1e-9 for e in self.js("return replay.events")))

    def test_impacts_are_events_with_their_speed_and_each_lap_its_time_against_the_wall(self):
        self.fresh()
        events = self.js("return replay.events.filter(e => e.kind === 'impact' || e.kind === 'lap')")
        dt = self.race["dt"]
        checked = 0
        for car in self.race["cars"]:
            rows = self.telemetry[car["label"]]
            impacts = [e for e in events if e["car"] == car["label"] and e["kind"] == "impact"]
            # The host's count, less at most an impact in its last step (no row follows it).
            self.assertLessEqual(len(impacts), car["wall"]["impacts"], car["label"])
            self.assertGreaterEqual(len(impacts), car["wall"]["impacts"] - 1, car["label"])
            for e in impacts:
                row = rows[round(e["t"] / dt)]
                self.assertEqual(row["wall_contact"], "1")
                speed = float(e["text"].split("impact at ")[1].split(" ")[0])
                self.assertAlmostEqual(speed, float(row["impact"]), delta=0.06, msg=e["text"])
                checked += 1
            laps = [e for e in events if e["car"] == car["label"] and e["kind"] == "lap"]
            self.assertEqual(len(laps), 1)  # one lap, finished
            against = sum(1 for r in rows if r["wall_contact"] == "1") * dt
            self.assertIn("%.2f s against the wall" % against, laps[0]["text"])
        self.assertGreater(checked, 10)

    def test_labels_do_not_overlap_at_the_start(self):
        self.fresh()
        boxes = self.js("return replay.labels()")
        self.assertEqual(len(boxes), len(self.race["cars"]))
        for i, a in enumerate(boxes):
            for b in boxes[i + 1:]:
                apart = a["x"] + a["w"] <= b["x"] or b["x"] + b["w"] <= a["x"] or \
                    a["y"] + a["h"] <= b["y"] or b["y"] + b["h"] <= a["y"]
                self.assertTrue(apart, "%s over %s" % (a, b))

    def test_events_show_near_their_time_unless_the_whole_race_is_asked_for(self):
        self.fresh()
        wall = [e for e in self.js("return replay.events") if e["kind"] == "wall"]
        self.assertGreater(len(wall), 2)
        e = wall[len(wall) // 2]
        mine = lambda: [m for m in self.js("return replay.eventMarks()") if m["kind"] == "wall" and m["car"] == e["car"]
                        and abs(m["t"] - e["t"]) < 1e-9]
        self.js("replay.seek(arguments[0])", e["t"])
        self.assertEqual([m["alpha"] for m in mine()], [1])
        self.js("replay.seek(arguments[0])", e["t"] + 2.5)
        self.assertLess(mine()[0]["alpha"], 1)  # fading
        self.js("replay.seek(arguments[0])", e["t"] + 30)
        self.assertEqual(mine(), [])
        shown = len(self.js("return replay.eventMarks()"))
        self.js("replay.setWholeRace(true)")
        self.assertEqual(len(mine()), 1)
        self.assertGreater(len(self.js("return replay.eventMarks()")), shown)
        self.js("replay.setWholeRace(false)")

    def test_the_hint_bar_is_off_the_track_and_fit_leaves_a_margin(self):
        self.fresh()
        keys = self.driver.find_element(By.ID, "keys").rect
        track = self.driver.find_element(By.ID, "track").rect
        self.assertGreaterEqual(keys["y"], track["y"] + track["height"])
        width, height = self.js("const c = document.getElementById('track'); return [c.width, c.height];")
        for w in self.js("return JSON.parse(document.getElementById('race-data').textContent).track.waypoints"):
            x, y = self.js("return replay.worldToCanvas(arguments[0], arguments[1])", w[0], w[1])
            self.assertTrue(20 <= x <= width - 20 and 20 <= y <= height - 20, (x, y))

    def test_the_lap_selector_and_the_lap_overlay(self):
        self.fresh()
        Select(self.driver.find_element(By.ID, "chart-x")).select_by_value("time")
        first = next(c for c in self.js("return replay.charts()")[0]["datasets"])["label"]
        laps = next(c for c in self.race["cars"] if c["label"] == first)["lap_times"]
        last = len(laps) - 1  # the race's last lap
        self.js("replay.showLap(arguments[0])", last)
        shown = self.js("return replay.chartRange")
        dt = self.race["dt"]
        self.assertAlmostEqual(shown["min"], sum(laps[:last]), delta=dt)
        self.assertAlmostEqual(shown["max"], sum(laps), delta=dt)
        for chart in self.driver.find_elements(By.CSS_SELECTOR, "#charts canvas:not(.marker)"):
            self.assertAlmostEqual(self.js("return Chart.getChart(arguments[0]).scales.x.min", chart), shown["min"])
        self.js("replay.showLap(null)")
        self.assertIsNone(self.js("return replay.chartRange"))
        # Lap against lap: the best laps of the two leading cars, each from 0 into its lap.
        overlay = self.js("return replay.overlay()")
        self.assertEqual(len(overlay["datasets"]), 2)
        lap_length = self.js("return JSON.parse(document.getElementById('race-data').textContent).track.lap_length")
        for points in overlay["datasets"]:
            self.assertLess(points[0][0], 5)
            self.assertAlmostEqual(points[-1][0], lap_length, delta=0.05 * lap_length)
        Select(self.driver.find_element(By.ID, "chart-x")).select_by_value("distance")

    def test_the_delta_against_the_best_lap(self):
        self.fresh()
        best = min(((l, c["label"], i) for c in self.race["cars"] for i, l in enumerate(c["lap_times"])))
        Select(self.driver.find_element(By.ID, "delta-a")).select_by_visible_text(best[1])
        Select(self.driver.find_element(By.ID, "delta-b")).select_by_value("best")
        delta = self.js("return replay.delta()")
        self.assertGreater(len(delta), 100)
        # In its own best lap the car is level with the best lap.
        row = self.telemetry[best[1]]
        start = float(row[min(len(row) - 1, round(sum(c for c in next(
            c["lap_times"] for c in self.race["cars"] if c["label"] == best[1])[:best[2]]) / self.race["dt"]))]["distance"])
        inside = [v for d, v in delta if start + 50 <= d <= start + 500]
        self.assertTrue(inside)
        self.assertTrue(all(abs(v) < 1e-6 for v in inside), inside[:5])

    def test_usable_at_1280_by_800(self):
        size = self.driver.get_window_size()
        try:
            self.driver.set_window_size(1280, 800)
            self.fresh()
            # The layout follows the new size within a few frames; the charts resize on
            # their own frames, which a loaded machine can hold back for seconds.
            WebDriverWait(self.driver, 10).until(lambda d: d.execute_script("return window.innerWidth") <= 1280)
            try:
                WebDriverWait(self.driver, 20).until(lambda d: d.execute_script(
                    "return document.documentElement.scrollWidth <= window.innerWidth"))
            except Exception:
                pass  # the assertion below says by how much
            self.assertLessEqual(self.js("return document.documentElement.scrollWidth"), self.js("return window.innerWidth"))
            aside = self.driver.find_element(By.TAG_NAME, "aside")
            self.assertLessEqual(self.js("return arguments[0].scrollWidth - arguments[0].clientWidth", aside), 0)
            s3 = self.driver.find_elements(By.CSS_SELECTOR, "#order th")[-1]
            self.assertEqual(s3.text, "S3")
            right = self.js("const r = arguments[0].getBoundingClientRect(); return r.right;", s3)
            self.assertLessEqual(right, self.js("const r = arguments[0].getBoundingClientRect(); return r.right;", aside))
        finally:
            self.driver.set_window_size(size["width"], size["height"])

    def test_a_screenshot_of_the_page_is_not_blank(self):
        self.fresh()
        self.js("replay.seek(20)")
        png = self.driver.get_screenshot_as_png()
        with open(os.path.join(OUT_DIR, "replay-screenshot.png"), "wb") as f:
            f.write(png)
        image = Image.open(io.BytesIO(png)).convert("RGB")
        self.assertGreater(image.size[0], 1000)
        colours = image.getcolors(maxcolors=1 << 20)
        self.assertIsNotNone(colours)
        self.assertGreater(len(colours), 200)
        # The track view itself is drawn: grey road and the cars' colours in it.
        canvas = Image.open(io.BytesIO(self.driver.find_element(By.ID, "track").screenshot_as_png)).convert("RGB")
        present = set(c for _, c in canvas.getcolors(maxcolors=1 << 20))
        seen = [car["label"] for car in self.js("return replay.cars()")
                if any(all(abs(a - b) <= 6 for a, b in zip(p, tuple(int(car["colour"][i:i + 2], 16) for i in (1, 3, 5))))
                       for p in present)]
        self.assertGreaterEqual(len(seen), 8, seen)  # a car may hide under another


class ReplayOfFaults(unittest.TestCase):
    """A race whose outputs are clamped and not finite, and one that crashes."""

    def test_clamped_and_non_finite_outputs_and_a_crash_are_events(self):
        folder = tempfile.mkdtemp(prefix="karvona-replay-")
        try:
            recorder = os.environ["KARVONA_RECORDER"]
            os.environ["KARVONA_RECORDER_MODE"] = "wild"
            page, race = make_race(folder, [recorder], "--max-time", "5")
            crash_folder = os.path.join(folder, "crash")
            os.makedirs(crash_folder)
            os.environ["KARVONA_RECORDER_MODE"] = "crash"
            crash_page = os.path.join(crash_folder, "race.html")
            status = subprocess.run([RACE_EXE, recorder, "--replay", crash_page, "--no-progress", "--logs",
                                     os.path.join(crash_folder, "logs"), "--json",
                                     os.path.join(crash_folder, "race.json")], stdout=subprocess.DEVNULL).returncode
            self.assertEqual(status, 2)
            del os.environ["KARVONA_RECORDER_MODE"]
            driver = start_browser(folder)
            try:
                driver.get("file://" + page)
                WebDriverWait(driver, 20).until(lambda d: d.execute_script("return !!(window.replay && window.replay.ready)"))
                kinds = driver.execute_script("return replay.events.map(e => e.kind)")
                self.assertIn("clamped", kinds)
                self.assertIn("nonfinite", kinds)
                self.assertEqual(driver.get_log("browser"), [])

                driver.get("file://" + crash_page)
                WebDriverWait(driver, 20).until(lambda d: d.execute_script("return !!(window.replay && window.replay.ready)"))
                faults = driver.execute_script("return replay.events.filter(e => e.kind === 'fault')")
                self.assertEqual(len(faults), 1)
                self.assertIn("aborted in Progress at step 10", faults[0]["text"])
                # At the step that failed, where the car was after the last one it completed.
                with open(os.path.join(crash_folder, "race.json")) as f:
                    fault = json.load(f)["races"][0]["cars"][0]["fault"]
                self.assertAlmostEqual(faults[0]["t"], fault["time"])
                self.assertAlmostEqual(faults[0]["x"], fault["last_state"]["x"], places=9)
                self.assertAlmostEqual(faults[0]["y"], fault["last_state"]["y"], places=9)
                self.assertIn("aborted in Progress at step 10", driver.find_element(By.CSS_SELECTOR, "#events li.fault").text)
                self.assertIn("aborted in Progress at step 10", driver.find_element(By.CSS_SELECTOR, "#results td.error").text)
                self.assertEqual(driver.get_log("browser"), [])
            finally:
                driver.quit()
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class ReplayOfDebugChannel(RaceInBrowser):
    """A controller that shows values and marks through its debug channel, beside one that does not."""

    @classmethod
    def setUpClass(cls):
        cls.label = "debug_plain"
        cls.open_race([os.environ["KARVONA_DEBUG_PLAIN"], "ferrow"], "--max-time", "30")
        cls.rows = cls.telemetry[cls.label]
        track = subprocess.run([RACE_EXE, "--show-track", "default"], check=True, capture_output=True, text=True)
        cls.waypoints = json.loads(track.stdout)["waypoints"]

    def test_debug_values_are_charted_equal_to_the_csv(self):
        self.assertEqual(self.js("return replay.debug(arguments[0]).values", self.label), ["step", "aim", "x_3"])
        self.assertEqual(self.js("return replay.debug('ferrow').values"), [])
        Select(self.driver.find_element(By.ID, "chart-x")).select_by_value("time")
        box = self.driver.find_element(By.CSS_SELECTOR, '#chart-channels input[data-channel="debug:aim"]')
        box.click()
        WebDriverWait(self.driver, 10).until(
            lambda d: any(c["channel"] == "debug:aim" for c in d.execute_script("return replay.charts()")))
        chart = next(c for c in self.js("return replay.charts()") if c["channel"] == "debug:aim")
        # Only the car that shows the value.
        self.assertEqual([d["label"] for d in chart["datasets"]], [self.label])
        points = chart["datasets"][0]["data"]
        self.assertEqual(len(points), len(self.rows))
        for (t, y), row in zip(points, self.rows):
            self.assertAlmostEqual(t, float(row["t"]), places=5)
            # The same value: the CSV has it to six decimals.
            self.assertAlmostEqual(y, float(row["aim"]), delta=5e-7 + 1e-12)
        self.assertEqual(self.driver.get_log("browser"), [])

    def test_printed_lines_show_at_their_step_and_a_click_seeks_there(self):
        dt = self.race["dt"]
        self.js("replay.follow(arguments[0])", self.label)
        self.js("replay.seek(arguments[0])", 119 * dt)  # the time of Progress call 120
        shown = self.js("return replay.printed()")
        self.assertEqual(shown["car"], self.label)
        # The fixture prints "step N" in call N, every 50 calls: those up to now.
        self.assertEqual(shown["lines"], [[50, "step 50"], [100, "step 100"]])
        self.js("replay.seek(arguments[0])", 149 * dt)
        self.assertEqual(self.js("return replay.printed()")["lines"][-1], [150, "step 150"])
        line = self.driver.find_element(By.CSS_SELECTOR, '#printed li[data-step="100"]')
        line.click()
        self.assertAlmostEqual(self.js("return replay.time"), 99 * dt, places=9)
        # (drawn at the next frame)
        WebDriverWait(self.driver, 5).until(lambda d: d.execute_script("return replay.printed()")["lines"][-1] == [100, "step 100"])
        # Following another car shows its lines.
        self.js("replay.follow('ferrow')")
        self.assertEqual(self.js("return replay.printed()")["car"], "ferrow")
        self.js("replay.follow(null)")
        self.assertEqual(self.driver.get_log("browser"), [])

    def test_a_mark_is_drawn_at_its_recorded_position_at_a_seeked_time(self):
        self.js("replay.follow(null); replay.fit();")
        # A step at which the car is well away from the waypoint it aims at.
        dt = self.race["dt"]
        for k in range(200, len(self.rows)):
            row = self.rows[k]
            target = self.waypoints[int(row["waypoint"]) % len(self.waypoints)]
            if math.hypot(target[0] - float(row["x"]), target[1] - float(row["y"])) > 60:
                break
        self.js("replay.seek(arguments[0])", k * dt)
        shown = self.js("return replay.debug(arguments[0])", self.label)
        self.assertEqual(shown["row"], k)
        point, line = shown["marks"]
        self.assertEqual((point["name"], point["line"], line["name"], line["line"]), ("target", False, "reach", True))
        self.assertAlmostEqual(point["x"], target[0], places=3)
        self.assertAlmostEqual(point["y"], target[1], places=3)
        self.assertAlmostEqual(line["x"], float(row["x"]), places=3)  # from the car as it was shown
        self.assertAlmostEqual(line["x2"], target[0], places=3)
        # On the canvas: the ring of the point, in the car's colour, around its position.
        colour = next(c["colour"] for c in self.js("return replay.cars()") if c["label"] == self.label)
        want = [int(colour[i:i + 2], 16) for i in (1, 3, 5)]
        x, y = point["canvas"]
        pixels = self.js("const c = document.getElementById('track');"
                         "return Array.from(c.getContext('2d').getImageData(arguments[0] - 8, arguments[1] - 8, 17, 17).data);",
                         round(x), round(y))
        hits = sum(1 for i in range(0, len(pixels), 4) if all(abs(pixels[i + j] - want[j]) <= 10 for j in range(3)))
        self.assertGreaterEqual(hits, 8)
        png = self.driver.find_element(By.TAG_NAME, "body").screenshot_as_png
        with open(os.path.join(OUT_DIR, "replay-debug-channel.png"), "wb") as f:
            f.write(png)


class ReplayIndex(unittest.TestCase):
    """A batch's index page links each race's page from its table."""

    def test_each_result_of_the_index_opens_its_race(self):
        folder = tempfile.mkdtemp(prefix="karvona-replay-")
        try:
            plugins = os.path.join(folder, "plugins")
            os.makedirs(plugins)
            for name in ("alpha", "beta"):
                shutil.copy(os.environ["KARVONA_RECORDER"], os.path.join(plugins, name + ".so"))
            index = os.path.join(folder, "all.html")
            subprocess.run([RACE_EXE, "--all", "--plugins", plugins, "--replay", index, "--no-progress", "--logs",
                            os.path.join(folder, "logs"), "--json", os.path.join(folder, "all.json")],
                           check=True, stdout=subprocess.DEVNULL)
            colours = {}
            driver = start_browser(folder)
            try:
                for label in ("alpha", "beta"):
                    driver.get("file://" + index)
                    row = next(r for r in driver.find_elements(By.CSS_SELECTOR, "#races tbody tr")
                               if r.find_element(By.TAG_NAME, "td").text == label)
                    row.find_element(By.TAG_NAME, "a").click()
                    WebDriverWait(driver, 20).until(
                        lambda d: d.execute_script("return !!(window.replay && window.replay.ready)"))
                    self.assertEqual([c["label"] for c in driver.execute_script("return replay.cars()")], [label])
                    self.assertTrue(driver.current_url.endswith("/all-default-%s.html" % label), driver.current_url)
                    colours[label] = driver.execute_script("return replay.cars()[0].colour")
                # The page of every car, the same colours; the index's swatches too, rows by result.
                driver.get("file://" + index)
                swatches = {r.find_element(By.TAG_NAME, "td").text: r.find_element(By.CSS_SELECTOR, ".swatch").value_of_css_property("background-color")
                            for r in driver.find_elements(By.CSS_SELECTOR, "#races tbody tr")}
                for label, colour in colours.items():
                    rgb = tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))
                    self.assertIn("%d, %d, %d" % rgb, swatches[label])
                with open(os.path.join(folder, "all.json")) as f:
                    races = json.load(f)["races"]
                by_result = sorted((r["cars"][0] for r in races), key=lambda c: (not c["finished"], c["race_time"] or 0, -c["waypoints_passed"]))
                self.assertEqual([r.find_element(By.TAG_NAME, "td").text for r in driver.find_elements(By.CSS_SELECTOR, "#races tbody tr")],
                                 [c["label"] for c in by_result])
                driver.find_element(By.CSS_SELECTOR, "#together a").click()
                WebDriverWait(driver, 20).until(lambda d: d.execute_script("return !!(window.replay && window.replay.ready)"))
                together = {c["label"]: c["colour"] for c in driver.execute_script("return replay.cars()")}
                self.assertEqual(together, colours)
                self.assertEqual(driver.get_log("browser"), [])
            finally:
                driver.quit()
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
