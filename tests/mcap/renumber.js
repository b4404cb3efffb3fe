// Writes a recording again with an independent MCAP writer, which numbers
// its channels from 0 in the order they are registered: here the frames'
// first, then the head's, then the exchanges', and a channel of another
// topic besides. With a fault, one channel says it is other than it is.
// Usage: node renumber.js IN OUT [exchange-encoding|exchange-schema|frame-schema]
"use strict";
const fs = require("fs");
const { McapStreamReader, McapWriter, TempBuffer } = require("@mcap/core");

const [input, output, fault] = process.argv.slice(2);
const faults = ["exchange-encoding", "exchange-schema", "frame-schema", undefined];
if (!input || !output || !faults.includes(fault)) {
  console.error("usage: node renumber.js IN OUT [exchange-encoding|exchange-schema|frame-schema]");
  process.exit(2);
}

async function main() {
  const reader = new McapStreamReader({ validateCrcs: true });
  reader.append(fs.readFileSync(input));
  let header = null;
  const schemas = new Map();
  const channels = new Map();
  const metadata = [];
  const messages = [];
  for (let record; (record = reader.nextRecord()); ) {
    if (record.type === "Header") header = record;
    if (record.type === "Schema") schemas.set(record.id, record);
    if (record.type === "Channel") channels.set(record.id, record);
    if (record.type === "Metadata") metadata.push(record);
    if (record.type === "Message") messages.push(record);
  }

  const buffer = new TempBuffer();
  const writer = new McapWriter({ writable: buffer });
  await writer.start({ profile: header.profile, library: header.library });
  for (const m of metadata) await writer.addMetadata({ name: m.name, metadata: m.metadata });
  const byTopic = (topic) => [...channels.values()].find((c) => c.topic === topic);
  const newId = new Map();
  for (const topic of ["/camera/frame", "/head/call", "/robot/exchange"]) {
    const channel = byTopic(topic);
    let schemaId = 0;
    const schema = schemas.get(channel.schemaId);
    if (schema) {
      const name =
        fault === "exchange-schema" && topic === "/robot/exchange" ? "jtuvra.HeadCall" : schema.name;
      schemaId = await writer.registerSchema({ name, encoding: schema.encoding, data: schema.data });
    } else if (fault === "frame-schema") {
      schemaId = await writer.registerSchema({
        name: "sensor.Image",
        encoding: "protobuf",
        data: new Uint8Array(),
      });
    }
    const messageEncoding =
      fault === "exchange-encoding" && topic === "/robot/exchange" ? "cbor" : channel.messageEncoding;
    newId.set(
      channel.id,
      await writer.registerChannel({ topic, messageEncoding, schemaId, metadata: new Map() }),
    );
  }
  const note = await writer.registerChannel({
    topic: "/operator/note",
    messageEncoding: "json",
    schemaId: 0,
    metadata: new Map(),
  });
  let first = true;
  for (const m of messages) {
    await writer.addMessage({ ...m, channelId: newId.get(m.channelId) });
    if (first) {
      // Another writer's message among the calls: read for nothing.
      await writer.addMessage({
        channelId: note,
        sequence: 0,
        logTime: m.logTime,
        publishTime: m.logTime,
        data: new TextEncoder().encode('{"thread":1,"call":1,"command":"D","sent":"D,1,1\\r\\n"}'),
      });
      first = false;
    }
  }
  await writer.end();
  fs.writeFileSync(output, buffer.get());
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
