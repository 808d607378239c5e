"use strict";
// The live dashboard. One WebSocket to the bridge's /live brings every accepted datagram as one
// binary message; each record is decoded and shown at once, so the page always holds the
// newest one. The page never sends anything to the bridge.
(() => {
  const F = CorvantisFormat;
  const R = CorvantisRecord;

  // A record older than this means the simulator (or the bridge) has stopped.
  const staleAfterMs = 1000;
  const traceSeconds = 30;
  const traceHeight = 170;  // px of plot; the legend goes below it
  // The shift light comes on this close to the engine's limit.
  const shiftShare = 0.96;
  const wheelNames = ["fl", "fr", "rl", "rr"];

  const used = ["localVelocity", "gear", "engineRpm", "engineMaxRpm", "unfilteredThrottle",
    "unfilteredBrake", "unfilteredClutch", "unfilteredSteering", "fuel", "engineWaterTemperature",
    "engineOilTemperature", "overheating", "detached", "tyreTemperatureLeft",
    "tyreTemperatureCentre", "tyreTemperatureRight", "tyrePressure", "tyreWear",
    "brakeTemperature", "lapNumber", "lapStartTime", "sessionTime", "sessionEndTime",
    "playerSector", "playerBestSector1", "playerBestSector2", "playerBestLapTime",
    "playerLastSector1", "playerLastSector2", "playerLastLapTime", "playerCurrentSector1",
    "playerCurrentSector2", "place", "vehicleCount", "playerIndex", "timeBehindNext",
    "bestLapTime", "yellowFlagState", "sectorFlag", "ambientTemperature", "trackTemperature",
    "rainSeverity", "cloudDarkness", "onPathWetness"];
  const missing = used.filter((name) => R.unitOf(name) === undefined);
  if (missing.length) throw new Error("the record has no field " + missing.join(", "));

  const settings = {
    speed: stored("corvantis.speedUnit", Object.keys(F.speedUnits)),
    temp: stored("corvantis.temperatureUnit", Object.keys(F.temperatureUnits)),
  };

  function stored(key, choices) {
    try {
      const value = localStorage.getItem(key);
      return choices.includes(value) ? value : choices[0];
    } catch (e) {
      return choices[0];
    }
  }

  function remember(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch (e) {
      // Private browsing may refuse storage: the choice then lasts for this visit only.
    }
  }

  // ---- DOM ----------------------------------------------------------------------------------

  const $ = (id) => document.getElementById(id);
  const values = new Map();
  for (const element of document.querySelectorAll("[data-value]")) values.set(element.dataset.value, element);

  // Writes only what changed: at 40 records a second most values repeat.
  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }
  function show(name, text) {
    setText(values.get(name), text);
  }
  function setAttr(element, name, value) {
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
  }
  // Styles only through the CSSOM: the bridge's content security policy refuses inline style
  // attributes.
  function setStyle(element, property, value) {
    if (element.dataset[property] !== value) {
      element.dataset[property] = value;
      element.style[property] = value;
    }
  }
  function setWidth(element, share) {
    setStyle(element, "width", (Math.min(1, Math.max(0, share)) * 100).toFixed(1) + "%");
  }

  const wheels = wheelNames.map((name) => {
    const element = document.querySelector('[data-wheel="' + name + '"]');
    element.appendChild($("wheel-template").content.cloneNode(true));
    const part = (key) => element.querySelector('[data-part="' + key + '"]');
    return { left: part("left"), centre: part("centre"), right: part("right"),
             pressure: part("pressure"), wear: part("wear"), brake: part("brake") };
  });

  function showUnits() {
    for (const element of document.querySelectorAll('[data-unit="speed"]')) setText(element, F.speedUnits[settings.speed].label);
    for (const element of document.querySelectorAll('[data-unit="temp"]')) setText(element, F.temperatureUnits[settings.temp].label);
    setText($("unit-speed"), F.speedUnits[settings.speed].label);
    setText($("unit-temp"), F.temperatureUnits[settings.temp].label);
  }

  // ---- one record ---------------------------------------------------------------------------

  function render(r) {
    const t = settings.temp;
    show("speed", F.fixed(F.speed(r.localVelocity, settings.speed), 0));
    show("gear", F.gear(r.gear));
    show("rpm", F.fixed(r.engineRpm, 0));
    show("maxRpm", F.fixed(r.engineMaxRpm, 0));
    const rpmShare = r.engineMaxRpm > 0 ? r.engineRpm / r.engineMaxRpm : 0;
    setWidth($("rpm-bar"), rpmShare);
    setAttr($("shift"), "data-on", rpmShare >= shiftShare ? "1" : "0");

    show("throttle", F.percent(r.unfilteredThrottle));
    show("brake", F.percent(r.unfilteredBrake));
    show("clutch", F.percent(r.unfilteredClutch));
    show("steering", F.percent(r.unfilteredSteering));
    setWidth($("throttle-bar"), r.unfilteredThrottle);
    setWidth($("brake-bar"), r.unfilteredBrake);
    setWidth($("clutch-bar"), r.unfilteredClutch);
    // Steering fills from the centre: left of it for a left turn, right for a right one.
    const steer = $("steer-bar");
    const reach = Math.min(1, Math.abs(r.unfilteredSteering) || 0) * 50;
    const from = r.unfilteredSteering < 0 ? 50 - reach : 50;
    setStyle(steer, "left", from.toFixed(1) + "%");
    setWidth(steer, reach / 100);

    show("fuel", F.fixed(r.fuel, 1));
    show("water", F.temperature(r.engineWaterTemperature, t));
    show("oil", F.temperature(r.engineOilTemperature, t));
    $("overheating").hidden = !r.overheating;
    $("detached").hidden = !r.detached;

    wheels.forEach((wheel, w) => {
      for (const [key, field] of [["left", "tyreTemperatureLeft"], ["centre", "tyreTemperatureCentre"], ["right", "tyreTemperatureRight"]]) {
        const celsius = r[field][w];
        setText(wheel[key], F.temperature(celsius, t));
        setStyle(wheel[key], "backgroundColor", F.heatColour(celsius, 40, 120));
      }
      setText(wheel.pressure, F.fixed(r.tyrePressure[w], 1));
      setText(wheel.wear, F.percent(r.tyreWear[w], 1));
      setText(wheel.brake, F.temperature(r.brakeTemperature[w], t));
      setStyle(wheel.brake.parentElement, "color", F.heatColour(r.brakeTemperature[w], 100, 800));
    });

    showTiming(r);
    showFlags(r);
    showOrder(r);

    show("air", F.temperature(r.ambientTemperature, t, 1));
    show("track", F.temperature(r.trackTemperature, t, 1));
    show("rain", F.percent(r.rainSeverity));
    show("clouds", F.percent(r.cloudDarkness));
    show("wetness", F.percent(r.onPathWetness));
  }

  function playerEntry(r) {
    return r.playerIndex < r.place.length ? r.playerIndex : -1;
  }

  function showTiming(r) {
    const player = playerEntry(r);
    show("place", player >= 0 && r.place[player] > 0 ? String(r.place[player]) : F.dash);
    show("cars", String(r.vehicleCount));
    show("lap", String(r.lapNumber));
    show("sector", r.playerSector >= 0 && r.playerSector <= 2 ? String(r.playerSector + 1) : F.dash);
    show("clock", F.clock(r.sessionTime));
    show("remaining", r.sessionEndTime > 0 ? F.clock(r.sessionEndTime - r.sessionTime) : F.dash);

    const rows = {
      current: F.sectorTimes(r.playerCurrentSector1, r.playerCurrentSector2, r.sessionTime - r.lapStartTime),
      last: F.sectorTimes(r.playerLastSector1, r.playerLastSector2, r.playerLastLapTime),
      best: F.sectorTimes(r.playerBestSector1, r.playerBestSector2, r.playerBestLapTime),
    };
    // On the lap under way only finished sectors have times; the lap column runs.
    if (r.playerSector < 2) rows.current.s2 = F.dash;
    if (r.playerSector < 1) rows.current.s1 = F.dash;
    rows.current.s3 = F.dash;
    for (const [row, times] of Object.entries(rows))
      for (const [column, text] of Object.entries(times)) show(row + "." + column, text);
    document.querySelectorAll("#times thead th").forEach((th, column) => {
      th.classList.toggle("now", column === r.playerSector + 1);
    });
  }

  function showFlags(r) {
    setAttr($("flag-course"), "data-flag", r.yellowFlagState > 0 ? "1" : "0");
    setAttr($("flag-course"), "data-code", String(r.yellowFlagState));
    r.sectorFlag.forEach((state, sector) => {
      const element = $("flag-s" + (sector + 1));
      setAttr(element, "data-flag", state !== 0 ? "1" : "0");
      setAttr(element, "data-code", String(state));
    });
  }

  const orderRows = [];
  let orderKey = "";

  function showOrder(r) {
    const cars = Math.min(r.vehicleCount, r.place.length);
    const order = [];
    for (let i = 0; i < cars; ++i) if (r.place[i] > 0) order.push(i);
    order.sort((a, b) => r.place[a] - r.place[b] || a - b);
    const player = playerEntry(r);
    const lines = order.map((i, row) => [i, r.place[i], row === 0 ? F.dash : F.gap(r.timeBehindNext[i]),
                                          F.laptime(r.bestLapTime[i] / 100)]);
    const key = player + "|" + lines.join(";");
    if (key === orderKey) return;
    orderKey = key;
    const body = $("order-rows");
    while (orderRows.length < lines.length) {
      const tr = document.createElement("tr");
      for (let c = 0; c < 4; ++c) tr.appendChild(document.createElement("td"));
      orderRows.push(tr);
    }
    lines.forEach(([car, place, gap, best], row) => {
      const tr = orderRows[row];
      setAttr(tr, "data-car", String(car));
      setAttr(tr, "data-place", String(place));
      tr.classList.toggle("player", car === player);
      const cells = tr.children;
      setText(cells[0], String(place));
      setText(cells[1], "#" + car);
      setText(cells[2], gap);
      setText(cells[3], best);
      if (tr.parentNode !== body || body.children[row] !== tr) body.insertBefore(tr, body.children[row] || null);
    });
    while (body.children.length > lines.length) body.lastChild.remove();
    keepPlayerInView();
  }

  function keepPlayerInView() {
    const row = document.querySelector("#order-rows tr.player");
    if (!row) return;
    const box = $("order-scroll");
    const top = row.offsetTop;
    const bottom = top + row.offsetHeight;
    if (top < box.scrollTop || bottom > box.scrollTop + box.clientHeight)
      box.scrollTop = Math.max(0, top - (box.clientHeight - row.offsetHeight) / 2);
  }

  new ResizeObserver(keepPlayerInView).observe($("order-scroll"));

  // ---- the 30 s trace -----------------------------------------------------------------------

  const trace = { time: [], speed: [], throttle: [], brake: [], chart: null, drawPending: false };

  function makeChart() {
    const box = $("trace-chart");
    const opts = {
      width: Math.max(200, box.clientWidth),
      height: traceHeight,
      legend: { show: true, live: false },
      cursor: { show: false },
      scales: { x: { time: false }, pct: { range: [0, 100] } },
      axes: [
        { stroke: "#9aa4ad", grid: { stroke: "#263038" },
          values: (u, ticks) => ticks.map((v) => F.fixed(v - latestTime(), 0) + " s") },
        { scale: "speed", stroke: "#9aa4ad", grid: { stroke: "#263038" } },
        { scale: "pct", side: 1, stroke: "#9aa4ad", grid: { show: false } },
      ],
      series: [
        {},
        { label: "Speed", scale: "speed", stroke: "#f5f7fa", width: 2 },
        { label: "Throttle %", scale: "pct", stroke: "#33c26b", width: 1.5 },
        { label: "Brake %", scale: "pct", stroke: "#e5484d", width: 1.5 },
      ],
    };
    trace.chart = new uPlot(opts, [[], [], [], []], box);
    new ResizeObserver(() => {
      trace.chart.setSize({ width: Math.max(200, box.clientWidth), height: traceHeight });
    }).observe(box);
  }

  function latestTime() {
    return trace.time.length ? trace.time[trace.time.length - 1] : 0;
  }

  function addToTrace(r, seconds) {
    trace.time.push(seconds);
    trace.speed.push(F.speed(r.localVelocity, settings.speed));
    trace.throttle.push(r.unfilteredThrottle * 100);
    trace.brake.push(r.unfilteredBrake * 100);
    let old = 0;
    while (old < trace.time.length && trace.time[old] < seconds - traceSeconds) ++old;
    if (old > 0) for (const series of [trace.time, trace.speed, trace.throttle, trace.brake]) series.splice(0, old);
    setAttr($("trace"), "data-points", String(trace.time.length));
    if (!trace.drawPending) {
      trace.drawPending = true;
      requestAnimationFrame(drawTrace);
    }
  }

  function drawTrace() {
    trace.drawPending = false;
    const now = latestTime();
    trace.chart.batch(() => {
      trace.chart.setData([trace.time, trace.speed, trace.throttle, trace.brake], false);
      trace.chart.setScale("x", { min: now - traceSeconds, max: now });
    });
  }

  // ---- keeping the screen on ----------------------------------------------------------------

  // The Wake Lock API needs a secure context, which a tablet on the LAN over plain HTTP is
  // not; there NoSleep.js plays a silent video instead, which a browser allows only from a tap.
  const wake = { want: false, lock: null, noSleep: null, requesting: false };

  function setWake(state, hint) {
    setAttr($("wake"), "data-state", state);
    setText($("wake"), hint || "");
  }

  function keepAwake(want) {
    wake.want = want;
    if (want && !wake.lock && !(wake.noSleep && wake.noSleep.isEnabled)) acquireWakeLock();
    if (!want) {
      if (wake.lock) wake.lock.release().catch(() => {});
      wake.lock = null;
      if (wake.noSleep && wake.noSleep.isEnabled) wake.noSleep.disable();
      setWake("off");
    }
  }

  function acquireWakeLock() {
    if (wake.requesting || document.visibilityState !== "visible") return;
    if (!("wakeLock" in navigator)) {
      // After the first tap the page may play the video again by itself.
      if (wake.noSleep) {
        wake.noSleep.enable().then(() => setWake("held"), () => setWake("tap", "tap to keep the screen on"));
      } else {
        setWake("tap", "tap to keep the screen on");
      }
      return;
    }
    wake.requesting = true;
    navigator.wakeLock.request("screen").then((lock) => {
      wake.requesting = false;
      if (!wake.want) {
        lock.release().catch(() => {});
        return;
      }
      wake.lock = lock;
      setWake("held");
      lock.addEventListener("release", () => {
        if (wake.lock === lock) wake.lock = null;
        if (!wake.lock) setWake("off");
      });
    }).catch(() => {
      wake.requesting = false;
      setWake("tap", "tap to keep the screen on");
    });
  }

  function tapForNoSleep() {
    if (!wake.want || wake.lock || $("wake").dataset.state !== "tap") return;
    if (!wake.noSleep) wake.noSleep = new NoSleep();
    wake.noSleep.enable().then(() => setWake("held"), () => setWake("tap", "tap to keep the screen on"));
  }

  document.addEventListener("pointerdown", tapForNoSleep);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible" && wake.want) acquireWakeLock();
  });

  // ---- connection and liveness --------------------------------------------------------------

  const stats = { messages: 0, records: 0, waiting: 0, linkTests: 0, malformed: 0, connections: 0 };
  // The page's modules that follow every record (the laps panel): each is given the decoded
  // record and its arrival time (ms, performance.now()).
  const recordListeners = [];
  let lastRecordAt = -Infinity;
  let live = false;
  let socketOpen = false;
  let latest = null;
  let reconnectDelay = 250;
  // With ?probe=FIELD the page keeps, for each record, that field's value and when the record
  // arrived and when it was shown (ms since the epoch), for latency measurements.
  const probeField = new URLSearchParams(location.search).get("probe");
  const probe = [];

  function setStatus(state, text) {
    setAttr($("status"), "data-state", state);
    setText($("status"), text);
  }

  function setLive(now) {
    const isLive = now - lastRecordAt < staleAfterMs;
    if (isLive === live) return;
    live = isLive;
    setAttr(document.body, "data-live", live ? "1" : "0");
    $("nodata").hidden = live;
    keepAwake(live);
  }

  function onMessage(event) {
    const arrived = performance.now();
    stats.messages += 1;
    const kind = R.kind(event.data);
    if (kind === "record") {
      stats.records += 1;
      lastRecordAt = arrived;
      latest = R.decode(event.data);
      render(latest);
      for (const listener of recordListeners) listener(latest, arrived);
      addToTrace(latest, arrived / 1000);
      setStatus("live", "live");
      setLive(arrived);
      if (probeField !== null && probe.length < 200000) {
        probe.push([latest[probeField], performance.timeOrigin + arrived, performance.timeOrigin + performance.now()]);
      }
    } else if (kind === "waiting") {
      stats.waiting += 1;
      setStatus("waiting", "plug-in waiting for the simulator");
    } else if (kind === "link test") {
      stats.linkTests += 1;
      setStatus("link-test", "link test datagram received");
    } else {
      stats.malformed += 1;
    }
    setAttr(document.body, "data-records", String(stats.records));
  }

  function connect() {
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    let socket;
    try {
      socket = new WebSocket(scheme + location.host + "/live");
    } catch (e) {
      setTimeout(connect, reconnectDelay);
      return;
    }
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      socketOpen = true;
      stats.connections += 1;
      reconnectDelay = 250;
      setStatus("connected", "connected");
    };
    socket.onmessage = onMessage;
    socket.onclose = () => {
      if (socketOpen) setStatus("reconnecting", "reconnecting");
      socketOpen = false;
      // Retries stay quick (at most 2 s apart), so the page recovers soon after the bridge
      // comes back.
      setTimeout(connect, reconnectDelay);
      reconnectDelay = Math.min(2000, reconnectDelay * 2);
    };
  }

  // ---- controls -----------------------------------------------------------------------------

  $("unit-speed").addEventListener("click", () => {
    const before = F.speedUnits[settings.speed].perMetrePerSecond;
    settings.speed = settings.speed === "kmh" ? "mph" : "kmh";
    remember("corvantis.speedUnit", settings.speed);
    const factor = F.speedUnits[settings.speed].perMetrePerSecond / before;
    for (let i = 0; i < trace.speed.length; ++i) trace.speed[i] *= factor;
    showUnits();
    if (latest) render(latest);
  });
  $("unit-temp").addEventListener("click", () => {
    settings.temp = settings.temp === "C" ? "F" : "C";
    remember("corvantis.temperatureUnit", settings.temp);
    showUnits();
    if (latest) render(latest);
  });

  const root = document.documentElement;
  const canFullscreen = document.fullscreenEnabled || document.webkitFullscreenEnabled;
  $("fullscreen").hidden = !canFullscreen;
  $("fullscreen").addEventListener("click", () => {
    if (document.fullscreenElement || document.webkitFullscreenElement) {
      (document.exitFullscreen || document.webkitExitFullscreen).call(document);
    } else {
      const request = root.requestFullscreen || root.webkitRequestFullscreen;
      const result = request.call(root, { navigationUI: "hide" });
      if (result && result.catch) result.catch(() => {});
    }
  });

  showUnits();
  makeChart();
  setInterval(() => setLive(performance.now()), 100);
  $("nodata").hidden = false;
  connect();

  window.corvantis = { stats, probe, settings, onRecord: (listener) => recordListeners.push(listener) };
})();
