// The npm package wavefile, another program's view of cue points, labels,
// smpl and bext: `write FILE` makes a file with them, `read FILE` prints what
// it finds as Scilab statements (wf.<field> = ...;) for the test to run.
// Run with NODE_PATH pointing at the scratch node_modules that
// wavefile_setup.sh filled.
"use strict";
const fs = require("fs");
const { WaveFile } = require("wavefile");

const [command, file] = process.argv.slice(2);
const quoted = (t) => '"' + String(t).replace(/\0/g, "").replace(/"/g, '""').replace(/'/g, "''") + '"';
const column = (values) => "[" + values.join(";") + "]";

if (command === "write") {
  const wav = new WaveFile();
  const samples = new Int16Array(8000);
  for (let n = 0; n < samples.length; n++) samples[n] = Math.round(8000 * Math.sin(n / 10));
  wav.fromScratch(1, 8000, "16", samples);
  // Positions in milliseconds: 8 frames each at 8000 Hz.
  wav.setCuePoint({ position: 125, label: "Verse" });
  wav.setCuePoint({ position: 500, label: "Chorus" });
  wav.bext.description = "Made by wavefile";
  wav.bext.originator = "wavefile";
  wav.bext.originationDate = "2024-03-04";
  wav.bext.originationTime = "05:06:07";
  wav.bext.timeReference = [48000, 1];
  wav.bext.version = 1;
  wav.bext.codingHistory = "A=PCM,F=8000,W=16,M=mono,T=wavefile\r\n";
  wav.smpl.chunkId = "smpl";
  wav.smpl.dwMIDIUnityNote = 62;
  wav.smpl.dwSamplePeriod = 125000;
  wav.smpl.loops = [{ dwName: 0, dwType: 0, dwStart: 800, dwEnd: 1599, dwFraction: 0, dwPlayCount: 0 }];
  wav.smpl.dwNumSampleLoops = 1;
  fs.writeFileSync(file, wav.toBuffer());
} else if (command === "read") {
  const wav = new WaveFile(fs.readFileSync(file));
  const cues = wav.listCuePoints();
  const lines = [];
  lines.push("wf.cue_frames = " + column(cues.map((c) => c.dwSampleOffset + 1)) + ";");
  lines.push("wf.cue_labels = " + column(cues.map((c) => quoted(c.label || ""))) + ";");
  const loops = wav.smpl.chunkId ? wav.smpl.loops : [];
  lines.push("wf.loop_starts = " + column(loops.map((l) => l.dwStart + 1)) + ";");
  lines.push("wf.loop_ends = " + column(loops.map((l) => l.dwEnd + 1)) + ";");
  lines.push("wf.unity_note = " + (wav.smpl.chunkId ? wav.smpl.dwMIDIUnityNote : "[]") + ";");
  const b = wav.bext;
  lines.push("wf.bext = " + (b.chunkId ? "%t" : "%f") + ";");
  for (const [name, key] of [["description", "description"], ["originator", "originator"],
                             ["origination_date", "originationDate"], ["origination_time", "originationTime"]]) {
    lines.push("wf." + name + " = " + quoted(b.chunkId ? b[key] : "") + ";");
  }
  lines.push("wf.time_reference = " + (b.chunkId ? b.timeReference[0] + b.timeReference[1] * 4294967296 : 0) + ";");
  console.log(lines.join("\n"));
} else {
  console.error("usage: wavefile_tool.js write|read FILE");
  process.exit(2);
}
