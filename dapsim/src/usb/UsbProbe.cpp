// The usbdevfs side of the simulated USB probe. libusb submits every transfer
// as a URB (SUBMITURB), waits for the device's file descriptor to become
// writable, then takes finished URBs back with REAPURBNDELAY until EAGAIN.
// Here the URB and its buffer are copied out of the client's memory
// (umockdev_ioctl_data_resolve), kept until the probe model has an answer,
// and handed back at reap time (umockdev_ioctl_data_set_ptr), the changed
// bytes flowing back to the client when the ioctl completes.
//
// The device node is a FIFO whose pipe holds one page: kept full, it polls
// as not writable; emptied, as writable. It is emptied while a finished URB
// waits to be reaped, so a waiting libusb sleeps in poll() like on a real
// device instead of spinning.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <umockdev.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "UsbDescriptors.h"
#include "dapsim/UsbProbe.h"

namespace tarnvel::dapsim {

namespace {

// usbdevfs URB types narrowed to the byte type that the usbdevfs_urb `type` field is compared
// against.
constexpr uint8_t kUrbTypeInterrupt = USBDEVFS_URB_TYPE_INTERRUPT;
constexpr uint8_t kUrbTypeControl = USBDEVFS_URB_TYPE_CONTROL;
constexpr uint8_t kUrbTypeBulk = USBDEVFS_URB_TYPE_BULK;

// One URB as the handler keeps it: the copies of the client's struct and
// buffer (the latter absent for an empty transfer).
struct Urb {
  // Each non-null pointer holds one reference, which the destructor releases; submit() takes the
  // client reference itself.
  UMockdevIoctlClient* client = nullptr;
  UMockdevIoctlData* block = nullptr;
  UMockdevIoctlData* buffer = nullptr;
  // Read from the first word of the SUBMITURB argument, which is the pointer the client passed.
  // DISCARDURB names a URB by this same value.
  unsigned long address = 0;  // the URB's address in the client, for DISCARDURB
  ~Urb() {
    if (buffer) g_object_unref(buffer);
    if (block) g_object_unref(block);
    if (client) g_object_unref(client);
  }
  // False once the client's process closed the device or died.
  bool alive() const { return umockdev_ioctl_client_get_connected(client); }
  // A view into the resolved copy. Status and actual_length written here go back to the client's
  // URB once handOver returns the block.
  usbdevfs_urb& urb() { return *reinterpret_cast<usbdevfs_urb*>(block->data); }
  // For a zero-length URB there is no buffer: data() is null and length() is 0, so callers must
  // check the length before copying.
  uint8_t* data() { return buffer ? buffer->data : nullptr; }
  size_t length() const { return buffer ? size_t(buffer->data_len) : 0; }
};
using UrbPtr = std::shared_ptr<Urb>;

// One CMSIS-DAP interface and its command stream.
struct Channel {
  // `hid` selects interrupt URBs, one request per OUT URB and responses padded to 64 bytes. A bulk
  // channel instead joins packets into `partial`.
  bool hid = false;
  uint8_t out = 0, in = 0;
  std::vector<uint8_t> partial;  // bulk request so far (a full last packet continues it)
  // Answers waiting for IN URBs, in request order; pump() stops taking requests once their count
  // reaches the model's packetCount.
  std::deque<std::vector<uint8_t>> responses;
  std::deque<UrbPtr> outUrbs, inUrbs;
};

std::string threeDigits(unsigned n) {
  char text[8];
  std::snprintf(text, sizeof text, "%03u", n);
  return text;
}

std::string hex4(unsigned n) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", n);
  return text;
}

}  // namespace

// Per-device state shared by the testbed's ioctl thread and the test-facing UsbProbe calls.
// Everything from `mutex` down is touched only with the mutex held; the names and handles above it
// are set in plug() before the handler is attached.
struct UsbProbe::State {
  State(SimProbe& p, const UsbProbeOptions& o) : probe(p), options(o) {}
  ~State();

  SimProbe& probe;
  UsbProbeOptions options;
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  unsigned devnum = 0;
  std::string devnode, syspath, fifoPath;

  mutable std::mutex mutex;
  // `signalled` is true while the FIFO's byte has been read out, meaning the node polls as
  // writable.
  int signalFd = -1;
  bool signalled = false;
  bool removed = false;
  bool stalled = false;
  // Counts down over the next responses, each of which gets corrupted.
  unsigned garble = 0;
  std::vector<Channel> channels;
  std::deque<UrbPtr> controlUrbs;  // held while stalled
  // Completed URBs per client in completion order, waiting for that client to reap them.
  std::map<UMockdevIoctlClient*, std::deque<UrbPtr>> finished;
  std::map<UMockdevIoctlClient*, bool> parkedReaps;  // a blocking REAPURB waits

  void start();
  bool handle(UMockdevIoctlClient* client);
  void forget(UMockdevIoctlClient* client);
  void forgetTheDead();

  // --- under the mutex ---
  void submit(UMockdevIoctlClient* client);
  void reap(UMockdevIoctlClient* client, bool wait);
  bool handOver(UMockdevIoctlClient* client);
  void discard(UMockdevIoctlClient* client, unsigned long address);
  void control(const UrbPtr& u);
  int controlRequest(const uint8_t* setup, uint8_t* data, size_t capacity, size_t& length);
  void finish(const UrbPtr& u, int status, size_t actual);
  void pump();
  void pump(Channel& ch);
  void takeRequest(Channel& ch, const UrbPtr& u);
  Channel* channelFor(uint8_t endpoint);
  void updateSignal();
  void unplug();
  void clearChannels();
};

namespace {

// handle() always returns true, so every ioctl on the node is answered here.
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  return static_cast<UsbProbe::State*>(self)->handle(client);
}

// Fires when a client's connected property changes; only a drop to disconnected forgets the
// client.
void onConnectedChanged(GObject* object, GParamSpec*, gpointer self) {
  auto* client = reinterpret_cast<UMockdevIoctlClient*>(object);
  if (!umockdev_ioctl_client_get_connected(client)) static_cast<UsbProbe::State*>(self)->forget(client);
}

// Each client gets its own notify handler, all sharing `self`, so the destructor's
// disconnect-by-data does not cover them.
void onClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  g_signal_connect(client, "notify::connected", G_CALLBACK(onConnectedChanged), self);
}

// Copies sizeof(T) bytes from where the ioctl argument points. It fails without touching `value`
// when that memory cannot be resolved; the GError text is discarded.
template <typename T>
bool readArg(UMockdevIoctlClient* client, T& value) {
  GError* error = nullptr;
  UMockdevIoctlData* d = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(T), &error);
  if (error) g_error_free(error);
  if (!d) return false;
  std::memcpy(&value, d->data, sizeof(T));
  g_object_unref(d);
  return true;
}

template <typename T>
bool writeArg(UMockdevIoctlClient* client, const T& value) {
  GError* error = nullptr;
  UMockdevIoctlData* d = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(T), &error);
  if (error) g_error_free(error);
  if (!d) return false;
  std::memcpy(d->data, &value, sizeof(T));
  g_object_unref(d);
  return true;
}

}  // namespace

// Disconnects every handler registered with this State as data, so no ioctl callback can reach it
// after destruction.
UsbProbe::State::~State() {
  if (handler) {
    g_signal_handlers_disconnect_by_data(handler, this);
    g_object_unref(handler);
  }
  if (signalFd >= 0) ::close(signalFd);
}

// Channels are created HID first, then bulk, so their order follows the personality's interface
// numbers.
void UsbProbe::State::start() {
  const usb::Endpoints e = usb::endpointsOf(options.kind);
  if (e.hidInterface >= 0) {
    Channel ch;
    ch.hid = true;
    ch.out = e.hidOut;
    ch.in = e.hidIn;
    channels.push_back(ch);
  }
  if (e.bulkInterface >= 0) {
    Channel ch;
    ch.out = e.bulkOut;
    ch.in = e.bulkIn;
    channels.push_back(ch);
  }

  // A three-digit devnum gives the node name, e.g. devnum 2 gives /dev/bus/usb/001/002.
  const std::string n = threeDigits(devnum);
  std::vector<uint8_t> descriptors = usb::deviceDescriptor(options);
  const std::vector<uint8_t> config = usb::configurationDescriptor(options.kind);
  descriptors.insert(descriptors.end(), config.begin(), config.end());
  const std::string port = std::to_string(options.port);
  syspath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + port;
  devnode = "/dev/bus/usb/001/" + n;
  // A umockdev device record: P is the sysfs path, N the device node, E the udev properties, A the
  // sysfs attributes, H a binary attribute in hex. Attribute values end in an escaped newline, as
  // sysfs files do.
  std::string text;
  text += "P: /devices/pci0000:00/0000:00:14.0/usb1/1-" + port + "\n";
  text += "N: bus/usb/001/" + n + "\n";
  text += "E: DEVNAME=" + devnode + "\n";
  text += "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: DRIVER=usb\n";
  text += "E: PRODUCT=" + hex4(options.vendorId) + "/" + hex4(options.productId) + "/100\n";
  text += "E: BUSNUM=001\nE: DEVNUM=" + n + "\n";
  text += "A: busnum=1\\n\nA: devnum=" + std::to_string(devnum) + "\\n\n";
  // The usb_device character major is 189; on bus 1 the minor is devnum − 1, so devnum 2 gives
  // 189:1.
  text += "A: dev=189:" + std::to_string(devnum - 1) + "\\n\n";
  text += "A: idVendor=" + hex4(options.vendorId) + "\\n\nA: idProduct=" + hex4(options.productId) + "\\n\n";
  text += "A: speed=480\\n\nA: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\n";
  text += "A: manufacturer=" + options.manufacturer + "\\n\nA: product=" + options.product + "\\n\n";
  if (!options.serial.empty()) text += "A: serial=" + options.serial + "\\n\n";
  // The descriptors attribute holds the device descriptor followed directly by the configuration
  // descriptor, as sysfs presents them.
  text += "H: descriptors=" + usb::hex(descriptors) + "\n";
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed, text.c_str(), &error)) {
    const std::string why = error ? error->message : "unknown";
    if (error) g_error_free(error);
    throw std::runtime_error("umockdev: cannot add the device: " + why);
  }

  // The node becomes the FIFO of the poll() signal (see the top of the file).
  gchar* root = umockdev_testbed_get_root_dir(testbed);
  fifoPath = std::string(root) + devnode;
  g_free(root);
  ::unlink(fifoPath.c_str());
  // The explicit chmod is needed because mkfifo's mode is reduced by the umask.
  if (::mkfifo(fifoPath.c_str(), 0666) != 0 || ::chmod(fifoPath.c_str(), 0666) != 0)
    throw std::runtime_error("umockdev: cannot make " + fifoPath);
  // Opening read-write means the open does not wait for a peer; non-blocking means updateSignal's
  // single-byte read or write never stalls under the mutex.
  signalFd = ::open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (signalFd < 0) throw std::runtime_error("umockdev: cannot open " + fifoPath);
  ::fcntl(signalFd, F_SETPIPE_SZ, 4096);
  const char byte = 0;
  // This byte puts the one-page pipe into its full state, so the node starts out not writable
  // while nothing is waiting to be reaped.
  if (::write(signalFd, &byte, 1) != 1) throw std::runtime_error("umockdev: cannot fill " + fifoPath);

  // Both handlers are connected before the attach, so the first ioctl routed to the node already
  // finds them.
  handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), this);
  g_signal_connect(handler, "client-connected", G_CALLBACK(onClientConnected), this);
  if (!umockdev_testbed_attach_ioctl(testbed, devnode.c_str(), handler, &error)) {
    const std::string why = error ? error->message : "unknown";
    if (error) g_error_free(error);
    throw std::runtime_error("umockdev: cannot attach to " + devnode + ": " + why);
  }
}

// The node should poll writable when the device is gone or any client has a finished URB. Reading
// the byte empties the pipe and writing it refills it. `signalled` changes only after a successful
// one-byte transfer, so a failed attempt is retried on the next call.
void UsbProbe::State::updateSignal() {
  bool want = removed;
  for (const auto& [client, urbs] : finished) want = want || !urbs.empty();
  if (want == signalled) return;
  char byte = 0;
  ssize_t n = want ? ::read(signalFd, &byte, 1) : ::write(signalFd, &byte, 1);
  if (n == 1) signalled = want;
}

bool UsbProbe::State::handle(UMockdevIoctlClient* client) {
  std::lock_guard<std::mutex> lock(mutex);
  // Dead clients' URBs are dropped first, so nothing below answers into a closed process.
  forgetTheDead();
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  // SUBMIT and both REAP requests come before the removed check because they handle removal
  // themselves. Reaping, in particular, still hands out URBs that ended with ESHUTDOWN before it
  // answers ENODEV.
  if (request == USBDEVFS_SUBMITURB) {
    submit(client);
    return true;
  }
  if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
    reap(client, request == USBDEVFS_REAPURB);
    return true;
  }
  if (removed) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return true;
  }
  long result = 0;
  int error = 0;
  switch (request) {
    case USBDEVFS_DISCARDURB:
      discard(client, *reinterpret_cast<unsigned long*>(umockdev_ioctl_client_get_arg(client)->data));
      return true;
    case USBDEVFS_GET_CAPABILITIES: {
      // Zero-length packets, bulk continuation, and transfers not split at the packet size.
      const uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                            USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
      if (!writeArg(client, caps)) result = -1, error = EFAULT;
      break;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM: {
      // Only interface numbers of the current personality are accepted: HidV1 claiming interface 1
      // gets EINVAL. Claims are not recorded.
      unsigned int number = 0;
      const usb::Endpoints e = usb::endpointsOf(options.kind);
      if (!readArg(client, number)) {
        result = -1, error = EFAULT;
      } else if (int(number) != e.hidInterface && int(number) != e.bulkInterface) {
        result = -1, error = EINVAL;
      }
      break;
    }
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    // Accepted without any effect on the channels.
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
      break;
    case USBDEVFS_RESET:
      // A bus reset restarts the probe's command processing: whatever it held is gone.
      clearChannels();
      break;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      result = -1, error = ENODATA;  // no kernel driver bound
      break;
    case USBDEVFS_CONNECTINFO: {
      usbdevfs_connectinfo info{};
      info.devnum = devnum;
      if (!writeArg(client, info)) result = -1, error = EFAULT;
      break;
    }
    case USBDEVFS_GET_SPEED:
      result = 3;  // USB_SPEED_HIGH
      break;
    case USBDEVFS_CONTROL: {
      usbdevfs_ctrltransfer transfer{};
      if (!readArg(client, transfer)) {
        result = -1, error = EFAULT;
        break;
      }
      // A synchronous control transfer fails at once while stalled, whereas asynchronous control
      // URBs are held in controlUrbs.
      if (stalled) {
        result = -1, error = ETIMEDOUT;  // the kernel's own time-out ran out
        break;
      }
      GError* gerror = nullptr;
      // readArg only copied the struct; resolving it again gives a handle from which the client's
      // `data` buffer can be resolved.
      UMockdevIoctlData* arg = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                           sizeof(usbdevfs_ctrltransfer), &gerror);
      if (gerror) g_error_free(gerror);
      // A resolved data buffer exists only when wLength is nonzero, so controlRequest sees a null
      // pointer and capacity 0 for a transfer with no data stage.
      UMockdevIoctlData* data =
          arg && transfer.wLength
              ? umockdev_ioctl_data_resolve(arg, offsetof(usbdevfs_ctrltransfer, data), transfer.wLength, &gerror)
              : nullptr;
      if (gerror) g_error_free(gerror);
      // Rebuilds the 8-byte little-endian setup packet that a control URB carries at the start of
      // its buffer, so controlRequest serves both paths.
      const uint8_t setup[8] = {transfer.bRequestType, transfer.bRequest, uint8_t(transfer.wValue),
                                uint8_t(transfer.wValue >> 8), uint8_t(transfer.wIndex),
                                uint8_t(transfer.wIndex >> 8), uint8_t(transfer.wLength),
                                uint8_t(transfer.wLength >> 8)};
      size_t length = 0;
      const int status = controlRequest(setup, data ? data->data : nullptr, data ? size_t(data->data_len) : 0, length);
      if (status != 0) {
        // controlRequest returns a negated errno; the ioctl reports it as -1 with the positive
        // code.
        result = -1, error = -status;
      } else {
        result = long(length);
      }
      if (data) g_object_unref(data);
      if (arg) g_object_unref(arg);
      break;
    }
    default:
      result = -1, error = ENOTTY;
      break;
  }
  umockdev_ioctl_client_complete(client, result, error);
  return true;
}

// The SUBMITURB ioctl itself completes right away with 0; the transfer's outcome reaches the
// client later through finish() and a reap.
void UsbProbe::State::submit(UMockdevIoctlClient* client) {
  if (removed) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }
  GError* error = nullptr;
  auto u = std::make_shared<Urb>();
  u->client = UMOCKDEV_IOCTL_CLIENT(g_object_ref(client));
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  u->address = *reinterpret_cast<unsigned long*>(arg->data);
  u->block = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
  if (error) g_error_free(error), error = nullptr;
  if (!u->block) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  // A negative buffer_length is refused; zero is valid and leaves `buffer` null.
  const int length = u->urb().buffer_length;
  if (length < 0) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  if (length > 0) {
    u->buffer = umockdev_ioctl_data_resolve(u->block, offsetof(usbdevfs_urb, buffer), size_t(length), &error);
    if (error) g_error_free(error);
    if (!u->buffer) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
  }
  const uint8_t type = u->urb().type;
  const uint8_t endpoint = u->urb().endpoint;
  // Marked as in progress until finish() writes the real status and length.
  u->urb().status = -EINPROGRESS;
  u->urb().actual_length = 0;
  if (type == kUrbTypeControl) {
    // The buffer must hold at least the 8-byte setup packet, because control() reads the setup
    // from it and reads or writes the data after it.
    if (u->length() < 8) {
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return;
    }
    // Held URBs are replayed in order by setStalled(false).
    if (stalled) {
      controlUrbs.push_back(u);
    } else {
      control(u);
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    return;
  }
  // Interrupt URBs must target the HID channel and bulk URBs the bulk channel: in HidV1 a bulk URB
  // to 0x81 gets EINVAL. An endpoint no channel owns, or any other type, gets ENOENT.
  Channel* ch = (type == kUrbTypeBulk || type == kUrbTypeInterrupt) ? channelFor(endpoint) : nullptr;
  if (!ch || (ch->hid != (type == kUrbTypeInterrupt))) {
    umockdev_ioctl_client_complete(client, -1, ch ? EINVAL : ENOENT);
    return;
  }
  (endpoint & 0x80 ? ch->inUrbs : ch->outUrbs).push_back(u);
  // This may finish the URB before the ioctl returns, if a response or free capacity is already
  // waiting.
  pump(*ch);
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Matches either direction's address, so both halves of an interface map to the same channel.
Channel* UsbProbe::State::channelFor(uint8_t endpoint) {
  for (Channel& ch : channels) {
    if (ch.out == endpoint || ch.in == endpoint) return &ch;
  }
  return nullptr;
}

// Queues the URB for its own client. If that client has a blocking REAPURB parked, the reap is
// answered immediately with the oldest finished URB.
void UsbProbe::State::finish(const UrbPtr& u, int status, size_t actual) {
  u->urb().status = status;
  u->urb().actual_length = int(actual);
  finished[u->client].push_back(u);
  auto parked = parkedReaps.find(u->client);
  if (parked != parkedReaps.end()) {
    parkedReaps.erase(parked);
    handOver(u->client);
  }
  updateSignal();
}

// Resolves the client's output slot and points it at the URB block, so the client gets back its
// own URB pointer along with the changed status and data. The URB is taken off the queue and true
// is returned whether the reply is success or EFAULT.
bool UsbProbe::State::handOver(UMockdevIoctlClient* client) {
  auto it = finished.find(client);
  if (it == finished.end() || it->second.empty()) return false;
  UrbPtr u = it->second.front();
  it->second.pop_front();
  GError* error = nullptr;
  UMockdevIoctlData* slot =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*), &error);
  if (error) g_error_free(error);
  if (!slot) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
  } else {
    umockdev_ioctl_data_set_ptr(slot, 0, u->block);
    g_object_ref(u->block);  // the slot now holds it
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(slot);
  }
  updateSignal();
  return true;
}

// Finished URBs go first, even after unplugging. Then a removed device answers ENODEV, a blocking
// REAPURB is parked until finish() serves it, and REAPURBNDELAY gets EAGAIN.
void UsbProbe::State::reap(UMockdevIoctlClient* client, bool wait) {
  if (handOver(client)) return;
  if (removed) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
  } else if (wait) {
    parkedReaps[client] = true;
  } else {
    umockdev_ioctl_client_complete(client, -1, EAGAIN);
  }
}

// Searches held control URBs first, then each channel's IN and OUT queues, for a URB of this
// client at this address. One that has already finished is not found and gets EINVAL. A discarded
// URB completes with -ENOENT and still has to be reaped.
void UsbProbe::State::discard(UMockdevIoctlClient* client, unsigned long address) {
  auto take = [&](std::deque<UrbPtr>& urbs) -> UrbPtr {
    for (auto it = urbs.begin(); it != urbs.end(); ++it) {
      if ((*it)->client == client && (*it)->address == address) {
        UrbPtr u = *it;
        urbs.erase(it);
        return u;
      }
    }
    return nullptr;
  };
  UrbPtr u = take(controlUrbs);
  for (Channel& ch : channels) {
    if (!u) u = take(ch.inUrbs);
    if (!u) u = take(ch.outUrbs);
  }
  if (!u) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  finish(u, -ENOENT, 0);
  umockdev_ioctl_client_complete(client, 0, 0);
  // Every channel is pumped again after its queues have changed.
  pump();
}

void UsbProbe::State::control(const UrbPtr& u) {
  size_t length = 0;
  // The setup packet is the first 8 bytes and the data stage follows it; submit() has checked that
  // length() is at least 8. A failed request reports 0 bytes.
  const int status = controlRequest(u->data(), u->data() + 8, u->length() - 8, length);
  finish(u, status, status == 0 ? length : 0);
}

// Standard and HID class requests on endpoint 0; anything else stalls.
int UsbProbe::State::controlRequest(const uint8_t* setup, uint8_t* data, size_t capacity, size_t& length) {
  const uint8_t type = setup[0], request = setup[1];
  const uint16_t value = uint16_t(setup[2] | setup[3] << 8);
  const uint16_t wLength = uint16_t(setup[6] | setup[7] << 8);
  std::vector<uint8_t> answer;
  // 0x80 is a standard device-to-host request to the device and 0x81 one to an interface.
  // Descriptor kinds 1, 2 and 3 are device, configuration and string, while 0x21 and 0x22 are the
  // HID and report descriptors. Any other combination, or an unknown string index, stalls with
  // -EPIPE.
  if ((type == 0x80 || type == 0x81) && request == 6) {  // GET_DESCRIPTOR
    const uint8_t kind = uint8_t(value >> 8), index = uint8_t(value);
    if (type == 0x80 && kind == 1) answer = usb::deviceDescriptor(options);
    if (type == 0x80 && kind == 2) answer = usb::configurationDescriptor(options.kind);
    if (type == 0x80 && kind == 3) answer = usb::stringDescriptor(options, index);
    if (type == 0x81 && kind == 0x21) answer = usb::hidDescriptor();
    if (type == 0x81 && kind == 0x22) answer = usb::reportDescriptor();
    if (answer.empty()) return -EPIPE;
  } else if (type == 0x80 && request == 0) {  // GET_STATUS
    answer = {0, 0};
  } else if ((type == 0x00 && request == 9) || (type == 0x01 && request == 11) ||
             (type == 0x21 && request == 0x0A)) {
    // SET_CONFIGURATION, SET_INTERFACE, HID SET_IDLE
  } else {
    return -EPIPE;
  }
  // The reply is cut to the shortest of the answer, the buffer and wLength. A host asking for 9
  // bytes of the configuration gets only its header and learns wTotalLength from it.
  length = std::min({answer.size(), capacity, size_t(wLength)});
  if (length) std::memcpy(data, answer.data(), length);
  return 0;
}

void UsbProbe::State::pump() {
  for (Channel& ch : channels) pump(ch);
}

void UsbProbe::State::pump(Channel& ch) {
  // Nothing moves while stalled or removed; setStalled(false) pumps again.
  if (stalled || removed) return;
  forgetTheDead();
  // At most packetCount answers may wait unread, and OUT URBs stay queued until an IN URB takes
  // one.
  const size_t capacity = probe.model().packetCount;
  for (;;) {
    bool progress = false;
    // Alternates between delivering one answer and taking one request until neither can proceed.
    // With capacity 1, a second OUT URB waits until an IN URB has taken the first answer.
    if (!ch.responses.empty() && !ch.inUrbs.empty()) {
      UrbPtr u = ch.inUrbs.front();
      ch.inUrbs.pop_front();
      const std::vector<uint8_t>& r = ch.responses.front();
      const size_t n = std::min(r.size(), u->length());
      if (n) std::memcpy(u->data(), r.data(), n);
      // An answer longer than the IN buffer is cut to fit and marked -EOVERFLOW; it is removed
      // from the queue either way.
      finish(u, r.size() > u->length() ? -EOVERFLOW : 0, n);
      ch.responses.pop_front();
      progress = true;
    }
    if (!ch.outUrbs.empty() && ch.responses.size() < capacity) {
      UrbPtr u = ch.outUrbs.front();
      ch.outUrbs.pop_front();
      takeRequest(ch, u);
      progress = true;
    }
    if (!progress) break;
  }
}

void UsbProbe::State::takeRequest(Channel& ch, const UrbPtr& u) {
  const size_t length = u->length();
  // The OUT URB completes with its full length before the request is processed, since the answer
  // travels separately on IN.
  finish(u, 0, length);
  std::vector<uint8_t> request;
  if (ch.hid) {
    request.assign(u->data(), u->data() + length);
  } else {
    ch.partial.insert(ch.partial.end(), u->data(), u->data() + length);
    // A transfer goes on while its packets are full; a short (or empty) one ends it.
    if (length != 0 && length % usb::kBulkPacketSize == 0) return;
    request.swap(ch.partial);
    // A zero-length URB with nothing collected before it produces no request.
    if (request.empty()) return;
  }
  // The count of answers still queued is passed along with the request.
  std::vector<uint8_t> response = probe.process(request, ch.responses.size());
  if (response.empty()) return;  // DAP_TransferAbort has no answer
  // Keeps the first byte and sets the rest to 0xFF. The answer is grown to at least 2 bytes so
  // that at least one byte is always corrupted.
  if (garble > 0) {
    --garble;
    response.resize(std::max<size_t>(response.size(), 2));
    std::fill(response.begin() + 1, response.end(), 0xFF);
  }
  // HID answers are padded with zeros to the 64-byte report size.
  if (ch.hid) response.resize(usb::kHidReportSize, 0);
  ch.responses.push_back(std::move(response));
}

// Drops collected partial requests and unread answers; URBs waiting in the queues stay.
void UsbProbe::State::clearChannels() {
  for (Channel& ch : channels) {
    ch.partial.clear();
    ch.responses.clear();
  }
}

// A host that died with transfers pending: like the kernel, which kills a
// closing file's URBs, the device forgets them, so an answer is never handed
// to a URB nobody will reap. (The client's "connected" turns false once the
// testbed has seen its socket close.)
void UsbProbe::State::forgetTheDead() {
  // Removes URBs whose client is no longer connected, keeping the order of the rest.
  auto drop = [](std::deque<UrbPtr>& urbs) {
    for (auto it = urbs.begin(); it != urbs.end();) it = (*it)->alive() ? it + 1 : urbs.erase(it);
  };
  drop(controlUrbs);
  for (Channel& ch : channels) {
    drop(ch.inUrbs);
    drop(ch.outUrbs);
  }
  for (auto it = finished.begin(); it != finished.end();) {
    // All URBs in one finished queue belong to the same client, so checking the front decides for
    // the whole queue.
    it = !it->second.empty() && !it->second.front()->alive() ? finished.erase(it) : std::next(it);
  }
  updateSignal();
}

// Runs on the testbed's thread when a client disconnects. It removes everything held for that
// client, then recomputes the signal and pumps the remaining channels.
void UsbProbe::State::forget(UMockdevIoctlClient* client) {
  std::lock_guard<std::mutex> lock(mutex);
  auto drop = [client](std::deque<UrbPtr>& urbs) {
    for (auto it = urbs.begin(); it != urbs.end();) it = (*it)->client == client ? urbs.erase(it) : it + 1;
  };
  drop(controlUrbs);
  for (Channel& ch : channels) {
    drop(ch.inUrbs);
    drop(ch.outUrbs);
  }
  finished.erase(client);
  parkedReaps.erase(client);
  updateSignal();
  pump();
}

// Each pending URB is finished with -ESHUTDOWN: held control URBs first, then each channel's IN
// and then OUT queue. finish() already answers the parked reaps of clients that had URBs; any
// parked reap left over gets ENODEV. With `removed` set, the node stays writable so pollers wake.
void UsbProbe::State::unplug() {
  if (removed) return;
  removed = true;
  // The kernel ends every URB in flight with ESHUTDOWN; libusb reports "no device".
  std::deque<UrbPtr> all;
  all.swap(controlUrbs);
  for (Channel& ch : channels) {
    all.insert(all.end(), ch.inUrbs.begin(), ch.inUrbs.end());
    all.insert(all.end(), ch.outUrbs.begin(), ch.outUrbs.end());
    ch.inUrbs.clear();
    ch.outUrbs.clear();
  }
  for (const UrbPtr& u : all) finish(u, -ESHUTDOWN, 0);
  clearChannels();
  for (auto it = parkedReaps.begin(); it != parkedReaps.end(); it = parkedReaps.erase(it))
    umockdev_ioctl_client_complete(it->first, -1, ENODEV);
  updateSignal();
}

UsbProbe::UsbProbe(std::unique_ptr<State> state) : state_(std::move(state)) {}
UsbProbe::~UsbProbe() = default;

const UsbProbeOptions& UsbProbe::options() const {
  return state_->options;
}

std::string UsbProbe::devnode() const {
  return state_->devnode;
}

std::string UsbProbe::sysfsPath() const {
  return state_->syspath;
}

uint8_t UsbProbe::port() const {
  return state_->options.port;
}

// Reads `removed` under the lock because the testbed thread sets it.
bool UsbProbe::plugged() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return !state_->removed;
}

// Clearing the stall replays held control URBs in their original order, then lets the channels
// move again.
void UsbProbe::setStalled(bool stalled) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  s.stalled = stalled;
  if (stalled) return;
  std::deque<UrbPtr> held;
  held.swap(s.controlUrbs);
  for (const UrbPtr& u : held) s.control(u);
  s.pump();
}

// Replaces any count still remaining; 0 turns corruption off.
void UsbProbe::garbleResponses(unsigned count) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->garble = count;
}

// Mode 0 on the FIFO node makes opening it fail with a permission error for ordinary processes;
// 0666 restores access.
void UsbProbe::setAccessDenied(bool denied) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  ::chmod(state_->fifoPath.c_str(), denied ? 0 : 0666);
}

// Total count of answers queued across all channels and not yet taken by IN URBs.
size_t UsbProbe::unreadResponses() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  size_t n = 0;
  for (const Channel& ch : state_->channels) n += ch.responses.size();
  return n;
}

// --- testbed ---

struct UsbTestbed::Impl {
  UMockdevTestbed* testbed = nullptr;
  std::vector<std::unique_ptr<UsbProbe>> devices;
  // Device numbers count up from 2 and are never reused within this testbed.
  unsigned nextDevnum = 2;
  std::mutex mutex;
};

UsbTestbed::UsbTestbed() : impl_(std::make_unique<Impl>()) {
  impl_->testbed = umockdev_testbed_new();
}

UsbTestbed::~UsbTestbed() {
  // The testbed's worker thread answers the ioctls: it ends first.
  g_object_unref(impl_->testbed);
  // The probes go only after the testbed, so no ioctl can reach a destroyed State.
  impl_->devices.clear();
}

// True when LD_PRELOAD names the umockdev preload library, which is what routes device access into
// this testbed.
bool UsbTestbed::preloaded() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "libumockdev-preload");
}

std::string UsbTestbed::root() const {
  gchar* dir = umockdev_testbed_get_root_dir(impl_->testbed);
  std::string text = dir ? dir : "";
  g_free(dir);
  return text;
}

// Port 0 means the next port after the highest one in use by a plugged device. With ports 1 and 3
// plugged this picks 4; unplugged devices' ports are free to reuse.
UsbProbe& UsbTestbed::plug(SimProbe& probe, const UsbProbeOptions& options) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto state = std::make_unique<UsbProbe::State>(probe, options);
  if (state->options.port == 0) {
    uint8_t port = 1;
    for (const auto& d : impl_->devices) {
      if (d->plugged() && d->port() >= port) port = uint8_t(d->port() + 1);
    }
    state->options.port = port;
  }
  state->testbed = impl_->testbed;
  state->devnum = impl_->nextDevnum++;
  // start() may throw, in which case the device is not added to the list.
  state->start();
  impl_->devices.push_back(std::unique_ptr<UsbProbe>(new UsbProbe(std::move(state))));
  return *impl_->devices.back();
}

void UsbTestbed::unplug(UsbProbe& device) {
  UsbProbe::State& s = *device.state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Unplugging a second time does nothing.
    if (s.removed) return;
    s.unplug();
  }
  // Outside the lock: the testbed may talk to its worker thread, which may
  // be waiting for the lock to answer an ioctl.
  umockdev_testbed_remove_device(s.testbed, s.syspath.c_str());
}

}  // namespace tarnvel::dapsim
