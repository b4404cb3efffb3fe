// Lists a recording's channels and message counts as an independent MCAP
// reader sees them: "TOPIC ENCODING COUNT" a line, then "done" when the file
// ended with a valid footer. Usage: node list-channels.js FILE
"use strict";
const fs = require("fs");
const { McapStreamReader } = require("@mcap/core");

const reader = new McapStreamReader({ validateCrcs: true });
reader.append(fs.readFileSync(process.argv[2]));
const channels = new Map();
const counts = new Map();
let header = null;
for (let record; (record = reader.nextRecord()); ) {
  if (record.type === "Header") header = record;
  if (record.type === "Channel") channels.set(record.id, record);
  if (record.type === "Message") counts.set(record.channelId, (counts.get(record.channelId) ?? 0) + 1);
}
console.log(`library ${header ? header.library : "(none)"}`);
for (const [id, channel] of [...channels].sort((a, b) => a[0] - b[0])) {
  console.log(`${channel.topic} ${channel.messageEncoding} ${counts.get(id) ?? 0}`);
}
console.log(reader.done() ? "done" : "not done");
