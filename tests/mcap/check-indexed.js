// Opens a recording with the independent reader's indexed mode, as tools
// that seek do, reads every channel through the index and checks each JSON
// message against its channel's JSON schema. Prints the statistics, then
// "TOPIC SCHEMA COUNT" for each channel, the first log time in whole
// seconds, then "valid" or the first faults.
// Usage: node check-indexed.js FILE [--image-pixels OUT]
// With --image-pixels, the first foxglove.RawImage's pixels go to OUT.
"use strict";
const fs = require("fs");
const { McapIndexedReader } = require("@mcap/core");
const Ajv = require("ajv");

async function main() {
  const [file, flag, pixelsOut] = process.argv.slice(2);
  const fd = fs.openSync(file, "r");
  const readable = {
    size: async () => BigInt(fs.fstatSync(fd).size),
    read: async (offset, length) => {
      const buffer = Buffer.alloc(Number(length));
      fs.readSync(fd, buffer, 0, Number(length), Number(offset));
      return new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
    },
  };
  const reader = await McapIndexedReader.Initialize({ readable });
  const stats = reader.statistics;
  console.log(`statistics ${stats.messageCount} messages ${stats.chunkCount} chunks`);
  console.log(`metadata ${reader.metadataIndexes.map((m) => m.name).join(" ")}`);
  const ajv = new Ajv({ strict: false, allErrors: true });
  const validators = new Map();
  const faults = [];
  const counts = new Map();
  let wrotePixels = false;
  for (const [id, channel] of reader.channelsById) {
    const schema = reader.schemasById.get(channel.schemaId);
    if (schema && schema.encoding === "jsonschema" && channel.messageEncoding === "json") {
      try {
        validators.set(id, ajv.compile(JSON.parse(new TextDecoder().decode(schema.data))));
      } catch (error) {
        faults.push(`${channel.topic}: its schema does not compile: ${error.message}`);
      }
    }
    counts.set(id, 0);
  }
  let last = -1n;
  let first = null;
  for await (const m of reader.readMessages()) {
    if (m.logTime < last) faults.push(`message out of order at ${m.logTime}`);
    last = m.logTime;
    if (first === null) first = m.logTime;
    counts.set(m.channelId, counts.get(m.channelId) + 1);
    const validate = validators.get(m.channelId);
    if (!validate) continue;
    const topic = reader.channelsById.get(m.channelId).topic;
    let message;
    try {
      message = JSON.parse(new TextDecoder().decode(m.data));
    } catch (error) {
      faults.push(`${topic}: a message is not JSON`);
      continue;
    }
    if (!validate(message) && faults.length < 10) {
      faults.push(`${topic}: ${ajv.errorsText(validate.errors)}: ${JSON.stringify(message).slice(0, 200)}`);
    }
    const schema = reader.schemasById.get(reader.channelsById.get(m.channelId).schemaId);
    if (flag === "--image-pixels" && !wrotePixels && schema.name === "foxglove.RawImage") {
      fs.writeFileSync(pixelsOut, Buffer.from(message.data, "base64"));
      wrotePixels = true;
    }
  }
  for (const [id, channel] of [...reader.channelsById].sort((a, b) => a[0] - b[0])) {
    const schema = reader.schemasById.get(channel.schemaId);
    console.log(`${channel.topic} ${schema ? schema.name : "(none)"} ${counts.get(id)}`);
  }
  console.log(`first ${first === null ? "none" : first / 1000000000n}`);
  for (const fault of faults) console.log(`fault ${fault}`);
  console.log(faults.length === 0 ? "valid" : "invalid");
}

main().catch((error) => {
  console.log(`cannot read: ${error.message}`);
  process.exit(1);
});
