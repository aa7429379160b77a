/*
 * Simulates a CMSIS-DAP probe speaking SWD to a simulated Target. SimProbe::process checks one
 * request packet, dispatches its first byte through a 256-entry table to a State handler and
 * returns a response no larger than the model's packet size. State holds the probe settings, the
 * injected connection faults and the Counters. The Counters include a modelled timeline that
 * combines wire time, delays and exchange latency for hosts that keep several requests in flight.
 * Each public SimProbe method takes the mutex, so the server thread and the controlling code can
 * share one probe. Link is an in-process host that queues responses in the order of writes.
 */
#include "dapsim/SimProbe.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <limits>
#include <thread>

namespace tarnvel::dapsim {

namespace {

// DAP_Transfer request bits beyond the SWD request.
constexpr uint8_t kMatchValue = 0x10, kMatchMask = 0x20;
// With kRnW, this is the DP RDBUFF read used to collect a posted AP read, or to check that the
// last write went through.
constexpr uint8_t kDpRdbuff = kA2 | kA3;
constexpr uint8_t kDapOk = 0x00, kDapError = 0xFF;
// Capability bits reported by DAP_Info id 0xF0.
constexpr uint8_t kCapSwd = 0x01, kCapAtomic = 0x10;
// A parity error on read data: the probe reports bit 3 alone and stops.
constexpr Ack kParityError = Ack(0x08);

// Bounded little-endian cursor over a request; a read past the end sets `bad`.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool bad = false;

  size_t remaining() const { return size - pos; }
  bool has(size_t n) const { return remaining() >= n; }
  // Each accessor returns 0 through fail when data runs short, so a handler can read all its
  // fields and then check bad once.
  uint8_t u8() {
    if (!has(1)) return fail();
    return data[pos++];
  }
  uint16_t u16() {
    if (!has(2)) return fail();
    uint16_t v = uint16_t(data[pos] | data[pos + 1] << 8);
    pos += 2;
    return v;
  }
  uint32_t u32() {
    if (!has(4)) return fail();
    uint32_t v = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8 | uint32_t(data[pos + 2]) << 16 |
                 uint32_t(data[pos + 3]) << 24;
    pos += 4;
    return v;
  }
  // Clamped, so pos never passes size.
  void skip(size_t n) { pos += std::min(n, remaining()); }
  // fail moves pos to the end, so every later read also fails and the handler sees bad.
  uint8_t fail() {
    bad = true;
    pos = size;
    return 0;
  }
};

// Response under construction; never grows past `limit` (the packet size).
struct Writer {
  std::vector<uint8_t>& out;
  size_t limit;

  // Clamped at 0 when the output is already at or past the limit.
  size_t room() const { return limit > out.size() ? limit - out.size() : 0; }
  // Bytes past the limit are dropped silently; handlers that need whole words check room first.
  void u8(uint8_t v) {
    if (room() >= 1) out.push_back(v);
  }
  void u16(uint16_t v) {
    u8(uint8_t(v));
    u8(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(uint8_t(v >> (8 * i)));
  }
};

}  // namespace

ProbeModel ProbeModel::fullSpeedHid() {
  return {"hid", 64, 1, 1e-3};
}
ProbeModel ProbeModel::highSpeedBulk() {
  return {"bulk", 512, 4, 125e-6};
}

// Unknown names give nullopt.
std::optional<ProbeModel> ProbeModel::byName(const std::string& name) {
  if (name == "hid") return fullSpeedHid();
  if (name == "bulk") return highSpeedBulk();
  return std::nullopt;
}

// Everything a probe keeps between requests. The fields are guarded by SimProbe's mutex, because
// they are only reached through SimProbe methods that lock it.
struct SimProbe::State {
  Target& target;
  ProbeModel model;
  ProbeIdentity identity;
  Counters counters;
  // probe firmware settings
  bool connected = false;
  // SWD clock in Hz; wire time is cycles divided by this, so at 1 MHz each cycle adds 1
  // microsecond.
  uint32_t clock = 1000000;
  uint8_t idleCycles = 0;
  // Retries after a WAIT ack; at 100, a transfer is attempted up to 101 times.
  uint16_t waitRetry = 100;
  uint16_t matchRetry = 0;
  // Set by a transfer write with kMatchMask. It applies to later value-match reads and is kept
  // across requests.
  uint32_t matchMask = 0;
  unsigned turnaround = 1;
  // When set, WAIT and FAULT replies still clock a 33-bit data phase.
  bool dataPhase = false;
  uint8_t pins = 0xAF;  // SWCLK, SWDIO, TDI, TDO, nTRST, nRESET high
  // exchange accounting
  size_t inExchange = 0;
  // the pipelined timeline (see Counters), in modelled seconds
  double hostTime = 0, probeFree = 0, lastArrival = 0;
  // inExchange counts the requests in the current exchange. hostTime is when the host can send
  // next, probeFree when the probe ends its last work, and lastArrival the latest response
  // arrival.
  std::deque<double> unreadArrivals;  // responses the host may not have taken yet
  std::deque<double> recentFrees;  // when the last packetCount requests gave their buffer back

  // Used by resetCounters, so a new measurement starts from time 0.
  void resetTimeline() {
    hostTime = probeFree = lastArrival = 0;
    unreadArrivals.clear();
    recentFrees.clear();
  }

  // Places one request on the timeline; `work` is its wire time and delays.
  void timeline(size_t outstanding, double work, bool answered) {
    // The host may leave only `outstanding` responses unread, so it first takes the oldest ones
    // and advances its clock to each arrival. With outstanding 0 it waits for all of them.
    while (unreadArrivals.size() > outstanding) {
      hostTime = std::max(hostTime, unreadArrivals.front());
      unreadArrivals.pop_front();
    }
    counters.hostSeconds = hostTime;
    double arrive = hostTime;
    // A full buffer holds the packet back until the request packetCount
    // places earlier gives its buffer back: when its response has gone to the
    // host (or, without a response, when the probe is done with it).
    if (recentFrees.size() >= model.packetCount)
      arrive = std::max(arrive, recentFrees[recentFrees.size() - model.packetCount]);
    // The probe handles requests in order: work starts once the packet is in and earlier work is
    // done.
    const double finish = std::max(arrive, probeFree) + work;
    probeFree = finish;
    // The round trip counts from the moment the probe can take the packet,
    // so no host gets more than packetCount responses per exchange latency,
    // however many requests it queues.
    const double back = std::max(finish, arrive + model.exchangeLatency);
    // Example: latency 1 ms, work 0.1 ms and arrival at 0 give finish 0.1 ms and back 1 ms.
    recentFrees.push_back(answered ? back : finish);
    while (recentFrees.size() > model.packetCount) recentFrees.pop_front();
    if (answered) {
      unreadArrivals.push_back(back);
      lastArrival = std::max(lastArrival, back);
    }
    // Elapsed time is the later of the host clock and the last response arrival.
    counters.elapsedSeconds = std::max(hostTime, lastArrival);
  }
  // connection faults
  bool dropped = false;
  // The maximum value means no countdown is armed.
  uint64_t dropAfter = std::numeric_limits<uint64_t>::max();
  double responseDelay = 0;
  bool frozen = false;
  // The number of upcoming successful reads that will report a parity error.
  unsigned parityErrors = 0;

  using Handler = void (State::*)(Reader&, Writer&);

  explicit State(Target& t) : target(t) {}

  // ------------------------------------------------------------ the wire
  void clockCycles(uint64_t cycles) { counters.wireSeconds += double(cycles) / double(clock); }

  // Runs one SWD transaction on the target using the low four request bits, counts it and adds its
  // clock cycles. A request takes 8 bits, a turnaround, 3 ack bits and a turnaround; on OK, 33
  // data-and-parity bits plus idle cycles follow. Example: OK with turnaround 1 and 0 idle cycles
  // takes 46 cycles, which is 46 microseconds at 1 MHz.
  Ack wire(uint8_t request, uint32_t* data) {
    uint32_t scratch = 0;
    Ack ack = target.transact(request & 0x0F, data ? data : &scratch);
    ++counters.transactions;
    // Only successful reads take an injected parity error, and the target has already carried out
    // the read.
    if (ack == Ack::Ok && (request & kRnW) && parityErrors > 0) {
      --parityErrors;
      clockCycles(8 + turnaround + 3 + 33 + turnaround + idleCycles);
      return kParityError;
    }
    unsigned header = 8 + turnaround + 3 + turnaround;
    switch (ack) {
      case Ack::Ok:
        clockCycles(header + 33 + idleCycles);
        break;
      case Ack::Wait:
      case Ack::Fault:
        ++(ack == Ack::Wait ? counters.waitAcks : counters.faultAcks);
        clockCycles(header + (dataPhase ? 33 : 0));
        break;
      // Any other ack, such as no reply, still clocks the full data phase.
      default:
        ++counters.noAcks;
        clockCycles(header + 33);
        break;
    }
    return ack;
  }

  // One transfer with the WAIT retries of DAP_TransferConfigure.
  Ack retried(uint8_t request, uint32_t* data) {
    // The loop ends on the first non-WAIT ack or when the retries run out; the last ack is
    // returned.
    unsigned retry = waitRetry;
    Ack ack;
    do {
      ack = wire(request, data);
    } while (ack == Ack::Wait && retry-- > 0);
    return ack;
  }

  // ------------------------------------------------------------ dispatch
  static const std::array<Handler, 256>& table() {
    // Built once on first use. An id with no handler stays null and is answered with kDapInvalid.
    static const std::array<Handler, 256> t = [] {
      std::array<Handler, 256> h{};
      h[kDapInfo] = &State::info;
      h[kDapHostStatus] = &State::hostStatus;
      h[kDapConnect] = &State::connect;
      h[kDapDisconnect] = &State::disconnect;
      h[kDapTransferConfigure] = &State::transferConfigure;
      h[kDapTransfer] = &State::transfer;
      h[kDapTransferBlock] = &State::transferBlock;
      h[kDapTransferAbort] = &State::transferAbort;
      h[kDapWriteAbort] = &State::writeAbort;
      h[kDapDelay] = &State::delay;
      h[kDapResetTarget] = &State::resetTarget;
      h[kDapSwjPins] = &State::swjPins;
      h[kDapSwjClock] = &State::swjClock;
      h[kDapSwjSequence] = &State::swjSequence;
      h[kDapSwdConfigure] = &State::swdConfigure;
      h[kDapExecuteCommands] = &State::executeCommands;
      return h;
    }();
    return t;
  }

  // Runs one command at the reader's position; false if it was not understood.
  bool command(Reader& r, Writer& w) {
    // A short packet or an unknown id writes only kDapInvalid.
    uint8_t id = r.u8();
    Handler h = table()[id];
    if (r.bad || !h) {
      w.u8(kDapInvalid);
      return false;
    }
    (this->*h)(r, w);
    // Also returns false when the handler ran out of request bytes; this stops executeCommands.
    return !r.bad;
  }

  // Simple commands: id, then DAP_OK, or DAP_ERROR when the request is short.
  static void status(Reader& r, Writer& w, uint8_t id, uint8_t ok = kDapOk) {
    // The command's own ok value is replaced by DAP_ERROR when any field was missing.
    w.u8(id);
    w.u8(r.bad ? kDapError : ok);
  }

  // ------------------------------------------------------------ commands
  void info(Reader& r, Writer& w) {
    // Each answer is a length byte followed by that many bytes.
    uint8_t id = r.u8();
    w.u8(kDapInfo);
    auto text = [&](const std::string& s) {
      // Strings carry a terminating zero, cut to fit both 255 and the room left after the length
      // byte. Example: "abc" with room 10 sends length 4, then a, b, c and 0. A string that is cut
      // short still ends in 0.
      size_t n = std::min(s.size() + 1, std::min<size_t>(w.room() > 1 ? w.room() - 1 : 0, 255));
      w.u8(uint8_t(n));
      for (size_t i = 0; i < n; ++i) w.u8(i + 1 < n ? uint8_t(s[i]) : 0);
    };
    // A missing id byte is answered with length 0.
    if (r.bad) {
      w.u8(0);
      return;
    }
    switch (id) {
      case 0x01:
        text(identity.vendor);
        break;
      case 0x02:
        text(identity.product);
        break;
      case 0x03:
        text(identity.serial);
        break;
      case 0x04:
        text(identity.protocolVersion);
        break;
      case 0x09:
        text(identity.firmwareVersion);
        break;
      case 0xF0:
        w.u8(1);
        w.u8(kCapSwd | kCapAtomic);
        break;
      case 0xFE:
        w.u8(1);
        w.u8(model.packetCount);
        break;
      case 0xFF:
        w.u8(2);
        // The packet size is sent as a 16-bit little-endian value.
        w.u16(model.packetSize);
        break;
      default:
        w.u8(0);
        break;  // not available
    }
  }

  void hostStatus(Reader& r, Writer& w) {
    uint8_t type = r.u8();
    r.u8();
    // Only types 0 and 1 are accepted. The second byte is read only so that a short request is
    // reported.
    status(r, w, kDapHostStatus, type <= 1 ? kDapOk : kDapError);
  }

  void connect(Reader& r, Writer& w) {
    uint8_t port = r.u8();
    w.u8(kDapConnect);
    // Ports 0 and 1 both select SWD and answer 1; any other port, or a missing byte, answers 0 and
    // leaves the probe disconnected.
    if (!r.bad && (port == 0 || port == 1)) {
      connected = true;
      w.u8(1);  // SWD; there is no JTAG here
    } else {
      w.u8(0);
    }
  }

  void disconnect(Reader&, Writer& w) {
    connected = false;
    w.u8(kDapDisconnect);
    w.u8(kDapOk);
  }

  void transferConfigure(Reader& r, Writer& w) {
    uint8_t idle = r.u8();
    uint16_t wait = r.u16();
    uint16_t match = r.u16();
    // All three settings change together, or none do on a short request.
    if (!r.bad) {
      idleCycles = idle;
      waitRetry = wait;
      matchRetry = match;
    }
    status(r, w, kDapTransferConfigure);
  }

  // DAP_Transfer as probe firmware runs it over SWD: AP reads are posted and
  // their data collected by the next AP read or a DP RDBUFF read; a write as the
  // last transfer is checked with an RDBUFF read; execution stops at the first
  // transfer that does not end OK.
  void transfer(Reader& r, Writer& w) {
    r.u8();  // DAP index: one DP on SWD
    uint8_t count = r.u8();
    // Check the whole request first: nothing runs unless every transfer is
    // complete and every read's data fits in the response.
    size_t start = r.pos;
    size_t reads = 0;
    for (unsigned i = 0; i < count && !r.bad; ++i) {
      uint8_t req = r.u8();
      // Reads without value match carry no data; writes and match reads each carry a 4-byte word.
      if ((req & kRnW) && !(req & kMatchValue)) {
        ++reads;
      } else if (!r.has(4)) {
        r.fail();
      } else {
        r.skip(4);
      }
    }
    size_t end = r.pos;
    w.u8(kDapTransfer);
    size_t head = w.out.size();
    w.u8(0);
    w.u8(0);
    // A rejected request answers 0 executed with response byte 0. Each read needs 4 bytes of room:
    // with 64-byte packets, 61 bytes are left after the header, so at most 15 reads fit.
    if (r.bad || !connected || count == 0 || 4 * reads > w.room()) return;
    r.pos = start;
    uint8_t executed = 0;
    uint8_t response = runTransfers(r, w, count, &executed);
    r.pos = end;  // transfers after a failed one are skipped
    // The two placeholder bytes are filled in after the run.
    w.out[head] = executed;
    w.out[head + 1] = response;
  }

  // Returns the ack of the transfer that stopped the run, or else of the closing RDBUFF check;
  // that byte becomes the response. A value mismatch returns the Ok ack with bit 0x10 set.
  uint8_t runTransfers(Reader& r, Writer& w, uint8_t count, uint8_t* executed) {
    Ack ack = Ack::Ok;
    bool postRead = false, checkWrite = false;
    uint32_t data = 0;
    for (unsigned i = 0; i < count; ++i) {
      uint8_t req = r.u8();
      if (req & kRnW) {
        // A posted AP read is pending. Its data arrives now, either through the next plain AP
        // read, which posts a new read, or through an RDBUFF read.
        if (postRead) {
          if ((req & (kAPnDP | kMatchValue)) == kAPnDP) {
            ack = retried(req, &data);  // previous AP data, next AP read posted
          } else {
            ack = retried(kDpRdbuff | kRnW, &data);
            postRead = false;
          }
          if (ack != Ack::Ok) return uint8_t(ack);
          w.u32(data);
        }
        // For a match on an AP register, one read is made first to post it. The register is then
        // read until (data & matchMask) equals the value, at most matchRetry extra times; the read
        // data is not returned.
        if (req & kMatchValue) {
          uint32_t matchValue = r.u32();
          if (req & kAPnDP) {
            ack = retried(req, nullptr);
            if (ack != Ack::Ok) return uint8_t(ack);
          }
          unsigned tries = matchRetry;
          bool mismatch = false;
          do {
            ack = retried(req, &data);
            if (ack != Ack::Ok) return uint8_t(ack);
            mismatch = (data & matchMask) != matchValue;
          } while (mismatch && tries-- > 0);
          if (mismatch) return uint8_t(Ack::Ok) | 0x10;
        } else if (req & kAPnDP) {
          // The first AP read only posts; its data comes with the next read or the closing RDBUFF.
          if (!postRead) {
            ack = retried(req, nullptr);
            if (ack != Ack::Ok) return uint8_t(ack);
            postRead = true;
          }
        } else {
          ack = retried(req, &data);
          if (ack != Ack::Ok) return uint8_t(ack);
          w.u32(data);
        }
        // A later read's ack also confirms the writes before it, so the closing check is needed
        // only when a write is last.
        checkWrite = false;
      } else {
        if (postRead) {
          ack = retried(kDpRdbuff | kRnW, &data);
          if (ack != Ack::Ok) return uint8_t(ack);
          w.u32(data);
          postRead = false;
        }
        data = r.u32();
        // A match-mask write only stores the mask and sends nothing on the wire.
        if (req & kMatchMask) {
          matchMask = data;
        } else {
          ack = retried(req, &data);
          if (ack != Ack::Ok) return uint8_t(ack);
          checkWrite = true;
        }
      }
      // A transfer that fails returns before this line, so executed counts only transfers that
      // completed.
      ++*executed;
    }
    // Collects a read still pending at the end, or checks a trailing write; either ack becomes the
    // response.
    if (postRead) {
      ack = retried(kDpRdbuff | kRnW, &data);
      if (ack == Ack::Ok) w.u32(data);
    } else if (checkWrite) {
      ack = retried(kDpRdbuff | kRnW, nullptr);
    }
    return uint8_t(ack);
  }

  // DAP_TransferBlock: one register, many words; the count returned is the
  // number of words transferred.
  void transferBlock(Reader& r, Writer& w) {
    r.u8();  // DAP index
    uint16_t count = r.u16();
    uint8_t req = r.u8();
    bool read = req & kRnW;
    // Only writes carry data, and a short payload rejects the whole block.
    size_t payload = read ? 0 : 4 * size_t(count);
    size_t start = r.pos;
    if (!r.has(payload)) r.fail();
    size_t end = r.bad ? r.size : start + payload;
    w.u8(kDapTransferBlock);
    size_t head = w.out.size();
    w.u16(0);
    w.u8(0);
    // A rejected block answers count 0 and response 0, but its payload is still skipped.
    if (r.bad || !connected || count == 0 || (read && 4 * size_t(count) > w.room())) {
      r.pos = end;
      return;
    }
    uint16_t done = 0;
    Ack ack = Ack::Ok;
    uint32_t data = 0;
    if (read) {
      // An AP read is posted first, each later read returns the previous word, and RDBUFF returns
      // the last one. So 3 AP words take 4 transactions, while DP words take one each.
      if (req & kAPnDP) ack = retried(req, nullptr);
      for (uint16_t left = count; ack == Ack::Ok && left > 0; --left) {
        // The last AP word is collected from RDBUFF.
        uint8_t wireReq = (left == 1 && (req & kAPnDP)) ? uint8_t(kDpRdbuff | kRnW) : req;
        ack = retried(wireReq, &data);
        if (ack != Ack::Ok) break;
        w.u32(data);
        ++done;
      }
    } else {
      for (uint16_t left = count; left > 0; --left) {
        data = r.u32();
        ack = retried(req, &data);
        if (ack != Ack::Ok) break;
        ++done;
      }
      // A completed write block is checked with one RDBUFF read, whose ack becomes the response.
      if (ack == Ack::Ok) ack = retried(kDpRdbuff | kRnW, nullptr);
    }
    // Skips any words left unwritten after a failure.
    r.pos = end;
    w.out[head] = uint8_t(done);
    w.out[head + 1] = uint8_t(done >> 8);
    w.out[head + 2] = uint8_t(ack);
  }

  // Requests are run as they arrive, so there is never a transfer in progress
  // to abort; like probe firmware, the command has no response.
  void transferAbort(Reader&, Writer&) {}

  void writeAbort(Reader& r, Writer& w) {
    r.u8();
    uint32_t value = r.u32();
    // The ABORT write needs a connected probe and a complete value.
    if (r.bad || !connected) {
      w.u8(kDapWriteAbort);
      w.u8(kDapError);
      return;
    }
    wire(0x00, &value);  // DP write ABORT; its ACK is not reported
    status(r, w, kDapWriteAbort);
  }

  void delay(Reader& r, Writer& w) {
    uint16_t us = r.u16();
    // The delay is added as probe work on the timeline, not slept; 500 adds 0.0005 s.
    if (!r.bad) counters.delaySeconds += us * 1e-6;
    status(r, w, kDapDelay);
  }

  void resetTarget(Reader&, Writer& w) {
    // A low-then-high pulse on the target's reset pin.
    target.setResetPin(false);
    target.setResetPin(true);
    w.u8(kDapResetTarget);
    w.u8(kDapOk);
    w.u8(1);  // executed: this probe pulses nRESET
  }

  void swjPins(Reader& r, Writer& w) {
    uint8_t out = r.u8();
    uint8_t select = r.u8();
    r.u32();  // wait time: the simulated pins settle at once
    w.u8(kDapSwjPins);
    if (r.bad) {
      w.u8(pins);
      return;
    }
    // Only selected bits change; when bit 0x80 is selected, its new level drives the target's
    // reset pin.
    pins = uint8_t((pins & ~select) | (out & select));
    if (select & 0x80) target.setResetPin(out & 0x80);
    w.u8(pins);
  }

  void swjClock(Reader& r, Writer& w) {
    uint32_t hz = r.u32();
    // A zero frequency is rejected and leaves the clock unchanged.
    if (!r.bad && hz != 0) clock = hz;
    status(r, w, kDapSwjClock, hz != 0 ? kDapOk : kDapError);
  }

  void swjSequence(Reader& r, Writer& w) {
    uint8_t n = r.u8();
    // A count of 0 means 256 bits. Bits are rounded up to whole bytes: 51 bits take 7 bytes.
    unsigned bits = n == 0 ? 256 : n;
    size_t bytes = (bits + 7) / 8;
    if (!r.bad && r.has(bytes)) {
      target.sequence(r.data + r.pos, bits);
      clockCycles(bits);
      r.skip(bytes);
    } else {
      r.fail();
    }
    status(r, w, kDapSwjSequence);
  }

  void swdConfigure(Reader& r, Writer& w) {
    uint8_t config = r.u8();
    if (!r.bad) {
      // The low two bits give a turnaround of 1 to 4 cycles; bit 2 turns on the data phase for
      // WAIT and FAULT.
      turnaround = (config & 3) + 1;
      dataPhase = config & 4;
    }
    status(r, w, kDapSwdConfigure);
  }

  // DAP_ExecuteCommands: several commands in one packet, answered in one.
  void executeCommands(Reader& r, Writer& w) {
    uint8_t count = r.u8();
    w.u8(kDapExecuteCommands);
    size_t head = w.out.size();
    w.u8(0);
    uint8_t done = 0;
    // Stops when the count is reached, the request runs out, or fewer than 8 bytes of room remain.
    while (!r.bad && done < count && r.has(1) && w.room() >= 8) {
      if (r.data[r.pos] == kDapExecuteCommands) {  // no nesting
        r.fail();
        w.u8(kDapInvalid);
        ++done;
        break;
      }
      // A command that fails still counts, because its kDapInvalid or partial answer is already in
      // the response.
      ++done;
      if (!command(r, w)) break;
    }
    // The count placeholder is filled in after the loop.
    w.out[head] = done;
  }
};

SimProbe::SimProbe(ProbeModel model, std::vector<MemoryRegion> regions)
    : target_(std::make_unique<Target>(std::move(regions))), state_(std::make_unique<State>(*target_)) {
  // Goes through setModel, so the same limits apply from the start.
  setModel(model);
}

SimProbe::~SimProbe() = default;

std::vector<uint8_t> SimProbe::process(const std::vector<uint8_t>& request) {
  // With outstanding 0, each request opens its own exchange and the host waits for every response.
  return process(request, 0);
}

std::vector<uint8_t> SimProbe::process(const std::vector<uint8_t>& request, size_t outstanding) {
  std::lock_guard<std::mutex> guard(mutex_);
  State& s = *state_;
  // A dropped probe answers nothing, and the request is not counted.
  if (s.dropped) return {};
  // dropAfter counts the requests still to be served. Example: dropAfterRequests(2) answers two
  // requests and drops on the third, which gets no response.
  if (s.dropAfter != std::numeric_limits<uint64_t>::max()) {
    if (s.dropAfter == 0) {
      s.dropped = true;
      s.dropAfter = std::numeric_limits<uint64_t>::max();
      return {};
    }
    --s.dropAfter;
  }
  ++s.counters.requests;
  // A new exchange starts when the host waits (outstanding 0) or when packetCount requests have
  // already joined this one. Each exchange adds one exchange latency.
  if (outstanding == 0 || s.inExchange >= s.model.packetCount) {
    ++s.counters.exchanges;
    s.counters.latencySeconds += s.model.exchangeLatency;
    s.inExchange = 0;
  }
  ++s.inExchange;

  // The work of this request is measured as the growth of wire time plus delays.
  double workBefore = s.counters.wireSeconds + s.counters.delaySeconds;
  std::vector<uint8_t> response;
  // An empty or oversized packet is answered with kDapInvalid alone.
  if (request.empty() || request.size() > s.model.packetSize) {
    response.push_back(kDapInvalid);
  } else {
    response.reserve(s.model.packetSize);
    Reader r{request.data(), request.size()};
    Writer w{response, s.model.packetSize};
    s.command(r, w);
  }
  if (!response.empty()) {
    ++s.counters.responses;
    // The configured response delay counts as probe work for every answered request.
    s.counters.delaySeconds += s.responseDelay;
  }
  // Unanswered requests still take probe time, but they add no arrival the host must wait for.
  s.timeline(outstanding, s.counters.wireSeconds + s.counters.delaySeconds - workBefore, !response.empty());
  return response;
}

ProbeModel SimProbe::model() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return state_->model;
}

void SimProbe::setModel(const ProbeModel& model) {
  std::lock_guard<std::mutex> guard(mutex_);
  ProbeModel m = model;
  // Clamped to at least 64-byte packets, at least one packet in flight, and a latency that is not
  // negative.
  m.packetSize = std::max<uint16_t>(m.packetSize, 64);
  m.packetCount = std::max<uint8_t>(m.packetCount, 1);
  m.exchangeLatency = std::max(m.exchangeLatency, 0.0);
  state_->model = m;
}

void SimProbe::setIdentity(const ProbeIdentity& identity) {
  std::lock_guard<std::mutex> guard(mutex_);
  state_->identity = identity;
}

ProbeIdentity SimProbe::identity() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return state_->identity;
}

Counters SimProbe::counters() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return state_->counters;
}

void SimProbe::resetCounters() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Zeroes the exchange count and the timeline with the counters, so the next request opens a new
  // exchange at time 0.
  state_->counters = Counters{};
  state_->inExchange = 0;
  state_->resetTimeline();
}

uint32_t SimProbe::swdClock() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return state_->clock;
}

bool SimProbe::connected() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return state_->connected;
}

void SimProbe::dropConnection() {
  std::lock_guard<std::mutex> guard(mutex_);
  state_->dropped = true;
}

void SimProbe::dropAfterRequests(uint64_t count) {
  std::lock_guard<std::mutex> guard(mutex_);
  state_->dropAfter = count;
}

void SimProbe::restoreConnection() {
  std::lock_guard<std::mutex> guard(mutex_);
  state_->dropped = false;
  state_->dropAfter = std::numeric_limits<uint64_t>::max();
}

bool SimProbe::connectionDropped() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return state_->dropped;
}

void SimProbe::setResponseDelay(double seconds) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Clamped to the range 0 to 60 seconds.
  state_->responseDelay = std::max(0.0, std::min(seconds, 60.0));
}

void SimProbe::injectParityErrors(unsigned count) {
  std::lock_guard<std::mutex> guard(mutex_);
  state_->parityErrors = count;
}

double SimProbe::responseDelay() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return state_->responseDelay;
}

void SimProbe::freeze(bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  state_->frozen = on;
}

bool SimProbe::frozen() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return state_->frozen;
}

// ---------------------------------------------------------------- Link

bool Link::write(const std::vector<uint8_t>& request) {
  // The request is processed at once, and the number of unread responses is passed as outstanding.
  if (probe_.connectionDropped()) return false;
  std::vector<uint8_t> response = probe_.process(request, outstanding());
  // A command with no response succeeds unless processing it dropped the probe.
  if (response.empty()) return !probe_.connectionDropped();
  double delay = probe_.responseDelay();
  // Unlike the timeline, this delay really sleeps.
  if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  queue_.push_back(std::move(response));
  return true;
}

bool Link::read(std::vector<uint8_t>& response) {
  if (head_ >= queue_.size()) return false;
  response = std::move(queue_[head_++]);
  // Once every queued response has been read, the queue is emptied so it does not grow.
  if (head_ == queue_.size()) {
    queue_.clear();
    head_ = 0;
  }
  return true;
}

}  // namespace tarnvel::dapsim
