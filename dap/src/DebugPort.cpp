/*
 * Drives an SWD debug port through DAP_Transfer and DAP_TransferBlock commands. Callers queue DP
 * and AP register accesses in a Batch. compile() packs the batch into packets that fit the probe's
 * packet size and inserts SELECT writes based on a cached value. execute() pipelines those packets
 * through DapLink and collects the read values in order, while repeat() streams one first batch
 * followed by copies of a steady batch for as long as a Repeats object wants more. Any failure
 * drops the SELECT cache and advances the generation counter that MemAp compares, and fail() maps
 * a bad acknowledge to an Error after writing ABORT or marking the link for reconnect.
 */
#include "dap/DebugPort.h"

#include <algorithm>
#include <exception>

namespace tarnvel::dap {
namespace {

uint8_t requestBits(bool ap, bool read, uint8_t reg) {
  // The request byte combines the APnDP and RnW flags with address bits 3:2. For example, a read
  // of AP register 0x0C gives kAPnDP | kRnW | 0x0C, and the higher address bits are left to
  // SELECT.
  return uint8_t((ap ? cmd::kAPnDP : 0) | (read ? cmd::kRnW : 0) | (reg & 0x0C));
}

// A DAP_Transfer or DAP_TransferBlock response whose status is not a plain OK
// ends the pipeline: later requests would only run into the same failure.
bool failedResponse(const Bytes& r) {
  // In a DAP_Transfer response, byte 1 is the count and byte 2 the status. A DAP_TransferBlock has
  // a 16-bit count, so its status is byte 3. A response that is too short or belongs to another
  // command also counts as failed.
  if (r.size() >= 3 && r[0] == cmd::kTransfer) return r[2] != cmd::kAckOk;
  if (r.size() >= 4 && r[0] == cmd::kTransferBlock) return r[3] != cmd::kAckOk;
  return true;
}

}  // namespace

// --- Batch ---

void Batch::add(Item item) {
  // A block item counts each of its words as a read. readCount() later sizes the value vector and
  // checks that a compiled run returned every value.
  if (item.op.isRead()) reads_ += item.block ? item.count : 1;
  items_.push_back(std::move(item));
}

void Batch::readDP(uint8_t reg) {
  add({false, false, 0, {requestBits(false, true, reg)}, 1, {}});
}

void Batch::writeDP(uint8_t reg, uint32_t value) {
  add({false, false, 0, {requestBits(false, false, reg), value}, 1, {}});
}

void Batch::readAP(uint32_t apAddr) {
  add({false, true, apAddr, {requestBits(true, true, uint8_t(apAddr))}, 1, {}});
}

void Batch::writeAP(uint32_t apAddr, uint32_t value) {
  add({false, true, apAddr, {requestBits(true, false, uint8_t(apAddr)), value}, 1, {}});
}

void Batch::readAPRepeated(uint32_t apAddr, size_t count, uint8_t dataSize) {
  if (count == 0) return;
  // Below kBlockThreshold, each read is queued as its own item. From the threshold on, one block
  // item stands for all of them, and compile() still sends it as DAP_Transfer ops.
  if (count < DebugPort::kBlockThreshold) {
    for (size_t i = 0; i < count; ++i) add({false, true, apAddr, {requestBits(true, true, uint8_t(apAddr))}, 1, {}, dataSize});
    return;
  }
  add({true, true, apAddr, {requestBits(true, true, uint8_t(apAddr))}, count, {}, dataSize});
}

void Batch::writeAPRepeated(uint32_t apAddr, const uint32_t* values, size_t count, uint8_t dataSize) {
  if (count == 0) return;
  // Short runs become single write items that each carry their value. A longer run copies the
  // values into one block item, which compile() splits into DAP_TransferBlock packets.
  if (count < DebugPort::kBlockThreshold) {
    for (size_t i = 0; i < count; ++i)
      add({false, true, apAddr, {requestBits(true, false, uint8_t(apAddr)), values[i]}, 1, {}, dataSize});
    return;
  }
  add({true,
       true,
       apAddr,
       {requestBits(true, false, uint8_t(apAddr))},
       count,
       std::vector<uint32_t>(values, values + count),
       dataSize});
}

void Batch::writeAPAddressed(uint32_t tarApAddr, uint32_t start, uint8_t step, uint32_t apAddr,
                             const uint32_t* values, size_t count) {
  if (count == 0) return;
  // The step travels in dataSize. compile() uses it to compute each packet's TAR value, and to
  // count target bytes moved per write.
  Item item{true,  true, apAddr, {requestBits(true, false, uint8_t(apAddr))}, count, std::vector<uint32_t>(values, values + count),
            step};
  item.addressed = true;
  item.tarApAddr = tarApAddr;
  item.start = start;
  add(std::move(item));
}

// --- DebugPort ---

struct DebugPort::Packet {
  // A packet holds either a list of DAP_Transfer ops or a single DAP_TransferBlock. The flag picks
  // which field is encoded and decoded.
  bool block = false;
  cmd::Transfer transfer;
  cmd::TransferBlock blockCmd;
  std::vector<uint8_t> dataBytes;  // per transfer op: target bytes it moves
  uint8_t blockDataSize = 0;       // per word of a block

  cmd::TransferResult decode(const Bytes& response) const {
    return block ? blockCmd.decode(response) : transfer.decode(response);
  }
  uint8_t command() const { return block ? cmd::kTransferBlock : cmd::kTransfer; }

  // Target bytes moved by the transfers the probe reports as executed; a read
  // counts only when its value arrived.
  size_t bytesDone(const cmd::TransferResult& r) const {
    // For block reads, only words that arrived count; for block writes, the executed count is
    // used. For example, 10 executed halfword writes give 20 bytes.
    if (block) return (blockCmd.request & cmd::kRnW ? r.data.size() : r.executed) * blockDataSize;
    size_t bytes = 0, reads = 0;
    for (size_t i = 0; i < r.executed && i < transfer.ops.size(); ++i) {
      // The loop stops at the first read whose value is missing, so an op reported as executed
      // without data adds nothing. Writes add their size once executed.
      if (transfer.ops[i].responseBytes() > 0 && ++reads > r.data.size()) break;
      bytes += dataBytes[i];
    }
    return bytes;
  }
};

// A compiled batch holds the packets used for decoding, their encoded requests used for sending,
// and the number of read values expected.
struct DebugPort::Compiled {
  std::vector<Packet> packets;
  std::vector<Bytes> requests;
  size_t reads = 0;
};

// A FAULT on a register access is no memory fault: the tabs must not take it
// for one, so it keeps its own text under ErrorKind::Other.
template <typename F>
std::vector<uint32_t> DebugPort::registerAccess(F&& access) {
  try {
    return access();
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::Fault) throw;
    throw Error(ErrorKind::Other, e.what());
  }
}

DebugPort::DebugPort(DapLink& link) : link_(link) {}

// Forgets the cached SELECT value and advances the generation, so MemAp, which compares
// cacheGeneration() with its own copy, drops its CSW and TAR caches.
void DebugPort::dropCaches() {
  select_.reset();
  ++generation_;
}

void DebugPort::init() {
  // Both flags are reset so that reconnect() skips the power-up; the caller asks for power
  // separately.
  needsReconnect_ = true;
  poweredUp_ = false;
  reconnect();
}

void DebugPort::reconnect() {
  dropCaches();
  link_.send(cmd::SwjSequence::jtagToSwd());
  // The DPIDR read must come first after the line reset.
  Batch batch;
  batch.readDP(dpreg::kDpidr);
  batch.writeDP(dpreg::kAbort, dpreg::kAbortClearAll);
  // This calls execute(), not run(): needsReconnect_ is still set, so run() would re-enter
  // reconnect().
  dpidr_ = registerAccess([&] { return execute(batch); }).at(0);
  needsReconnect_ = false;
  // After a reconnect forced by an error, power is requested again if it had already been granted.
  if (poweredUp_) powerUp();
}

void DebugPort::powerUp() {
  constexpr uint32_t kRequest = dpreg::kCdbgPwrUpReq | dpreg::kCsysPwrUpReq;
  constexpr uint32_t kAcks = dpreg::kCdbgPwrUpAck | dpreg::kCsysPwrUpAck;
  writeDP(dpreg::kCtrlStat, kRequest);
  // CTRL/STAT is polled up to 100 times with no delay, until both the debug and the system
  // power-up acknowledges are set.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if ((readDP(dpreg::kCtrlStat) & kAcks) == kAcks) {
      poweredUp_ = true;
      return;
    }
  }
  throw Error(ErrorKind::Other, "Debug power-up not acknowledged");
}

uint32_t DebugPort::readDP(uint8_t reg) {
  Batch b;
  b.readDP(reg);
  // at(0) throws if the probe gave no value, instead of reading past the vector.
  return registerAccess([&] { return run(b); }).at(0);
}

void DebugPort::writeDP(uint8_t reg, uint32_t value) {
  Batch b;
  b.writeDP(reg, value);
  registerAccess([&] { return run(b); });
}

uint32_t DebugPort::readAP(uint32_t apAddr) {
  Batch b;
  b.readAP(apAddr);
  return registerAccess([&] { return run(b); }).at(0);
}

void DebugPort::writeAP(uint32_t apAddr, uint32_t value) {
  Batch b;
  b.writeAP(apAddr, value);
  registerAccess([&] { return run(b); });
}

std::vector<uint32_t> DebugPort::run(const Batch& batch) {
  // A reconnect left pending by an earlier protocol error, missing ACK or failed ABORT happens
  // here, before compiling against the cleared SELECT cache.
  if (needsReconnect_) reconnect();
  return execute(batch);
}

DebugPort::Compiled DebugPort::compile(const Batch& batch) {
  const size_t packetSize = link_.packetSize();
  std::vector<Packet> packets;
  Packet current;
  // The 3 bytes are the command overhead on each side: id, DAP index and count in a request, and
  // id, count and status in a response.
  size_t requestBytes = 3, responseBytes = 3;

  auto flush = [&] {
    // An empty packet is never emitted, so calling flush() before block packets or at the end
    // costs nothing.
    if (current.transfer.ops.empty()) return;
    packets.push_back(std::move(current));
    current = Packet{};
    requestBytes = responseBytes = 3;
  };
  // Whether `ops` more ops of these sizes fit the packet being built.
  auto fits = [&](size_t ops, size_t request, size_t response) {
    // The limit of 255 comes from DAP_Transfer's one-byte transfer count.
    return current.transfer.ops.size() + ops <= 255 && requestBytes + request <= packetSize &&
           responseBytes + response <= packetSize;
  };
  auto addSingle = [&](const cmd::TransferOp& op, uint8_t dataBytes = 0) {
    if (!fits(1, op.requestBytes(), op.responseBytes())) flush();
    current.transfer.ops.push_back(op);
    current.dataBytes.push_back(dataBytes);
    requestBytes += op.requestBytes();
    responseBytes += op.responseBytes();
  };
  auto selectFor = [&](uint32_t wanted) {
    // SELECT is written only when it differs from the cache. The cache is updated at compile time,
    // so a batch that later fails must drop it, which execute() and repeat() do.
    if (!select_ || *select_ != wanted) {
      addSingle({requestBits(false, false, dpreg::kSelect), wanted});
      select_ = wanted;
    }
  };

  for (const Batch::Item& item : batch.items_) {
    if (item.ap) {
      // SELECT takes APSEL from the top byte and the AP bank from bits 7:4. For example, apAddr
      // 0x010000F8 selects 0x010000F0.
      selectFor((item.apAddr & 0xFF000000u) | (item.apAddr & 0xF0u));
    } else if ((item.op.request & 0x0C) == dpreg::kCtrlStat) {
      // CTRL/STAT sits in DP bank 0.
      if (!select_ || (*select_ & 0xF) != 0) selectFor(select_ ? (*select_ & ~0xFu) : 0);
    }
    if (!item.block) {
      addSingle(item.op, item.dataSize);
      continue;
    }
    if (item.addressed) {
      // DAP_Transfer packets, each opening with its own TAR write (same AP
      // bank as DRW, so SELECT stays).
      const cmd::TransferOp tarOp{requestBits(true, false, uint8_t(item.tarApAddr))};
      bool needTar = true;
      for (size_t i = 0; i < item.count; ++i) {
        const cmd::TransferOp op{item.op.request, item.values[i]};
        // Writes add no response bytes, so only the request side is checked. A full packet is
        // closed, and the next one needs its own TAR write.
        if (!needTar && !fits(1, op.requestBytes(), 0)) {
          flush();
          needTar = true;
        }
        if (needTar) {
          // TAR and the first write are kept together, so a TAR write never ends a packet alone.
          if (!fits(2, tarOp.requestBytes() + op.requestBytes(), 0)) flush();
          // TAR for word i is start + i*step. For example, start 0x20000100, step 2 and i 3 give
          // 0x20000106.
          addSingle({tarOp.request, item.start + uint32_t(i) * item.dataSize});
          needTar = false;
        }
        addSingle(op, item.dataSize);
      }
      continue;
    }
    if (item.op.isRead()) {
      // Repeated reads go out as DAP_Transfer: a packet carries as many read
      // values as a DAP_TransferBlock response would, and a TAR write (at a
      // 1 KiB boundary) rides in the same packet instead of costing its own.
      for (size_t i = 0; i < item.count; ++i) addSingle(item.op, item.dataSize);
      continue;
    }
    // Repeated writes: DAP_TransferBlock carries 4 bytes per word where
    // DAP_Transfer needs 5.
    flush();
    // The request header takes 5 bytes (id, index, 16-bit count, request), and each word takes 4.
    // For example, packet size 64 gives (64-5)/4 = 14 words per packet, capped by the 16-bit
    // count.
    const size_t perPacket = std::clamp<size_t>((packetSize - 5) / 4, 1, 0xFFFF);
    for (size_t done = 0; done < item.count;) {
      const size_t n = std::min(perPacket, item.count - done);
      Packet p;
      p.block = true;
      p.blockCmd.count = uint16_t(n);
      p.blockCmd.request = item.op.request;
      p.blockCmd.writeData.assign(item.values.begin() + done, item.values.begin() + done + n);
      p.blockDataSize = item.dataSize;
      packets.push_back(std::move(p));
      done += n;
    }
  }
  flush();

  Compiled compiled;
  compiled.requests.reserve(packets.size());
  for (const Packet& p : packets) compiled.requests.push_back(p.block ? p.blockCmd.encode() : p.transfer.encode());
  compiled.packets = std::move(packets);
  compiled.reads = batch.readCount();
  return compiled;
}

std::vector<uint32_t> DebugPort::execute(const Batch& batch) {
  const Compiled compiled = compile(batch);
  const std::vector<Packet>& packets = compiled.packets;
  const std::vector<Bytes>& requests = compiled.requests;
  std::vector<Bytes> responses;
  try {
    // failedResponse makes the pipeline stop sending after the first non-OK answer; answers
    // already in flight are still read.
    responses = link_.pipeline(requests, failedResponse);
  } catch (const Error&) {
    // After a transport or out-of-step error, the target's SELECT can no longer be matched to the
    // cache.
    dropCaches();
    throw;
  }

  std::vector<uint32_t> values;
  values.reserve(batch.readCount());
  size_t done = 0;  // target bytes moved by the packets answered OK so far
  for (size_t i = 0; i < responses.size(); ++i) {
    const Packet& p = packets[i];
    cmd::TransferResult result;
    try {
      result = p.decode(responses[i]);
    } catch (const Error&) {
      dropCaches();
      throw;
    }
    // done accumulates across packets, so a failure reports the bytes moved by the whole batch up
    // to that point.
    done += p.bytesDone(result);
    if (!result.ok()) fail(result, p.command(), done);
    values.insert(values.end(), result.data.begin(), result.data.end());
  }
  // The pipeline can end early without any decoded failure; a short list of answers is still
  // treated as an error.
  if (responses.size() != packets.size()) {
    dropCaches();
    throw Error(ErrorKind::Other, "DAP_Transfer: probe stopped answering part of a batch");
  }
  return values;
}

size_t DebugPort::repeat(const Batch& first, const Batch& steady, Repeats& runs) {
  if (needsReconnect_) reconnect();
  const Compiled head = compile(first);
  const Compiled body = compile(steady);
  // A batch with no items compiles to no requests. compile() may already have changed the SELECT
  // cache, which is why it is dropped.
  if (head.requests.empty() || body.requests.empty()) {
    dropCaches();
    throw Error(ErrorKind::Other, "Nothing to repeat");
  }
  // Run 0 uses the head batch and every later run uses the steady one. steady was compiled after
  // first, so its SELECT starts from what the first batch left.
  auto runOf = [&](size_t k) -> const Compiled& { return k == 0 ? head : body; };

  size_t started = 0, delivered = 0;
  const Compiled* sending = nullptr;  // the run whose packets go out now
  size_t sendIndex = 0;
  size_t receiveIndex = 0;  // next packet of run `delivered` to arrive
  size_t done = 0;          // target bytes that run has moved so far
  std::vector<uint32_t> values;
  bool failed = false;
  cmd::TransferResult failure;
  uint8_t failedCommand = 0;
  size_t failedDone = 0;
  std::exception_ptr thrown;

  // next() moves to a new run only at a run boundary, asking runs.more() each time. After a
  // failure it sends nothing more.
  auto next = [&]() -> const Bytes* {
    if (failed) return nullptr;
    if (!sending || sendIndex == sending->requests.size()) {
      if (!runs.more()) return nullptr;
      sending = &runOf(started++);
      sendIndex = 0;
    }
    return &sending->requests[sendIndex++];
  };
  // Never throws: the link must read every response in flight to stay in step.
  auto take = [&](Bytes&& response) {
    if (failed) return;  // a run behind the failed one
    const Compiled& run = runOf(delivered);
    const Packet& p = run.packets[receiveIndex];
    try {
      const cmd::TransferResult result = p.decode(response);
      done += p.bytesDone(result);
      if (!result.ok()) {
        failed = true;
        failure = result;
        failedCommand = p.command();
        failedDone = done;
        return;
      }
      values.insert(values.end(), result.data.begin(), result.data.end());
      // A run is handed to runs.done() only after its last packet decoded OK and its value count
      // matched.
      if (++receiveIndex < run.packets.size()) return;
      if (values.size() != run.reads) throw Error(ErrorKind::Other, "Memory read returned too few values");
      runs.done(values);
    } catch (...) {
      failed = true;
      // The exception is kept and rethrown after stream() returns, once every in-flight response
      // has been read.
      thrown = std::current_exception();
      return;
    }
    ++delivered;
    // delivered counts completed runs, and repeat() returns it. The per-run counters restart for
    // the next run.
    receiveIndex = done = 0;
    values.clear();
  };

  try {
    link_.stream(next, take);
  } catch (const Error&) {
    dropCaches();
    throw;
  }
  if (thrown) {
    dropCaches();
    std::rethrow_exception(thrown);
  }
  if (failed) fail(failure, failedCommand, failedDone);
  // The caches were set as if the first run went out.
  if (started == 0) dropCaches();
  return delivered;
}

void DebugPort::writeAbort(uint32_t value) {
  try {
    link_.send(cmd::WriteAbort{0, value});
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::Transport) throw;
    // A failed ABORT write leaves the DP state unknown, so the next access reconnects first.
    needsReconnect_ = true;
  }
}

// Always throws. A protocol-error bit or a missing or unknown ACK forces a reconnect. WAIT aborts
// the pending transaction, FAULT clears the sticky flags, and every error carries the bytes moved
// so far.
void DebugPort::fail(const cmd::TransferResult& result, uint8_t command, size_t done) {
  dropCaches();
  const std::string where = std::string(cmd::name(command)) + ": ";
  if (result.response & cmd::kProtocolError) {
    needsReconnect_ = true;
    throw Error(ErrorKind::Other, where + "SWD protocol error (parity)", 0, 0, done);
  }
  switch (result.ack()) {
    case cmd::kAckWait:
      writeAbort(dpreg::kAbortDapAbort | dpreg::kAbortClearAll);
      throw Error(ErrorKind::Other, where + "target busy (WAIT acknowledge after all retries)", 0, 0, done);
    case cmd::kAckFault:
      writeAbort(dpreg::kAbortClearAll);
      throw Error(ErrorKind::Fault, where + "FAULT acknowledge", 0, 0, done);
    case cmd::kAckNone:
      needsReconnect_ = true;
      throw Error(ErrorKind::NoAck, "No ACK received", 0, 0, done);
    case cmd::kAckOk:
      // An OK acknowledge on a failed result is reported as a value mismatch.
      throw Error(ErrorKind::Other, where + "value mismatch", 0, 0, done);
    default:
      needsReconnect_ = true;
      throw Error(ErrorKind::Other, where + "SWD protocol error (ACK " + std::to_string(result.ack()) + ")", 0, 0,
                  done);
  }
}

}  // namespace tarnvel::dap
