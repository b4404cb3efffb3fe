// Checks the shipped layout against an exported file: every panel it places
// is in its layout tree, every topic it names is a channel of the file, and
// every plotted field path is a number in that channel's JSON schema.
// Prints "layout shows N topics and M plotted fields", or the faults.
// Usage: node check-layout.js LAYOUT FILE
"use strict";
const fs = require("fs");
const { McapStreamReader } = require("@mcap/core");

const [layoutFile, file] = process.argv.slice(2);
const layout = JSON.parse(fs.readFileSync(layoutFile, "utf8"));
const reader = new McapStreamReader();
reader.append(fs.readFileSync(file));
const schemas = new Map();
const topics = new Map();
for (let record; (record = reader.nextRecord()); ) {
  if (record.type === "Schema") schemas.set(record.id, JSON.parse(new TextDecoder().decode(record.data)));
  if (record.type === "Channel") topics.set(record.topic, record.schemaId);
}
const faults = [];
const named = new Set();
function topic(name) {
  named.add(name);
  if (!topics.has(name)) faults.push(`${name} is not a channel of ${file}`);
}
// "/robot/proximity.values[3]": the topic, then its fields.
function field(path) {
  const dot = path.indexOf(".");
  const name = path.slice(0, dot);
  topic(name);
  if (!topics.has(name)) return;
  let schema = schemas.get(topics.get(name));
  for (const part of path.slice(dot + 1).split(".")) {
    const [, key, index] = /^([A-Za-z_][A-Za-z0-9_]*)(\[\d+\])?$/.exec(part) ?? [];
    schema = key && schema?.properties?.[key];
    if (schema && index) schema = schema.type === "array" ? schema.items : undefined;
  }
  if (!schema || (schema.type !== "number" && schema.type !== "integer")) {
    faults.push(`${path} is not a number of its channel's schema`);
  }
}
const placed = new Set();
(function walk(node) {
  if (typeof node === "string") placed.add(node);
  else if (node) [node.first, node.second].forEach(walk);
})(layout.layout);
let fields = 0;
for (const [id, config] of Object.entries(layout.configById)) {
  if (!placed.has(id)) faults.push(`panel ${id} is not in the layout`);
  if (id.startsWith("Image!")) {
    topic(config.imageMode.imageTopic);
    Object.keys(config.imageMode.annotations ?? {}).forEach(topic);
  } else if (id.startsWith("RawMessages!")) {
    topic(config.topicPath);
  } else if (id.startsWith("Plot!")) {
    for (const p of config.paths) field(p.value), ++fields;
  }
}
for (const id of placed) if (!(id in layout.configById)) faults.push(`${id} has no configuration`);
for (const fault of faults) console.log(fault);
if (faults.length > 0) process.exit(1);
console.log(`layout shows ${named.size} topics and ${fields} plotted fields`);
