// Draws the track map on a canvas: the path, the cars on it and the overlay's cursor point.
// Redrawn whole from the state at most once a frame; the path's outline is drawn once per size.
import { carMarks, fitPath, pointAt } from "./track_map.mjs";

const colours = { player: "#f5f7fa", leader: "#f2c94c", ahead: "#33c26b", behind: "#e5484d", other: "#7b8794" };
const radius = { player: 7, leader: 6, ahead: 6, behind: 6, other: 4 };

export function createTrackMapView(canvas) {
  const context = canvas.getContext("2d");
  let pending = false;
  let latest = null;  // { path, record, here, cursor }

  function draw() {
    pending = false;
    const { path, record, here, cursor } = latest;
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth, height = canvas.clientHeight;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
    }
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    if (!path) {
      canvas.dataset.drawn = "0";
      return;
    }
    const fit = fitPath(path, width, height, 14);
    context.lineWidth = 6;
    context.lineJoin = "round";
    context.strokeStyle = "#3a4650";
    context.beginPath();
    for (let i = 0; i < path.x.length; ++i) {
      const [x, y] = fit.toScreen(path.x[i], path.z[i]);
      if (i === 0) context.moveTo(x, y); else context.lineTo(x, y);
    }
    context.closePath();
    context.stroke();
    // The start line across the path.
    const [sx, sy] = fit.toScreen(path.x[0], path.z[0]);
    context.fillStyle = "#f5f7fa";
    context.fillRect(sx - 2, sy - 6, 4, 12);

    let cars = 0;
    if (record) {
      // Others first, so that the marked cars are drawn over them.
      const marks = carMarks(record).sort((a, b) => (a.role === "other" ? 0 : 1) - (b.role === "other" ? 0 : 1));
      for (const mark of marks) {
        let point;
        if (mark.role === "player" && here) point = [here.x, here.z];
        else point = pointAt(path, mark.distance);
        const [x, y] = fit.toScreen(point[0], point[1]);
        context.fillStyle = colours[mark.role];
        context.beginPath();
        context.arc(x, y, radius[mark.role], 0, 2 * Math.PI);
        context.fill();
        if (mark.role === "leader") {
          context.fillStyle = "#101418";
          context.font = "bold 9px sans-serif";
          context.textAlign = "center";
          context.textBaseline = "middle";
          context.fillText("1", x, y);
        }
        cars += 1;
      }
    }
    if (cursor) {
      const [x, y] = fit.toScreen(cursor[0], cursor[1]);
      context.strokeStyle = "#4cc3ff";
      context.lineWidth = 3;
      context.beginPath();
      context.arc(x, y, 9, 0, 2 * Math.PI);
      context.stroke();
    }
    canvas.dataset.drawn = "1";
    canvas.dataset.cars = String(cars);
  }

  // Asks for a redraw with the newest state; drawn at the next frame.
  function show(state) {
    latest = state;
    if (!pending) {
      pending = true;
      requestAnimationFrame(draw);
    }
  }

  return { show };
}
