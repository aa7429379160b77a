#include <fcntl.h>
#include <gtest/gtest.h>

#include "testsupport/WaitFor.h"
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>

#include "uart/Clock.h"
#include "uart/RevData.h"

using namespace tarnvel::uart;

namespace {

using tarnvel::test::waitFor;

std::vector<uint8_t> frame(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f;
  f.reserve(payload.size() + 5);
  for (uint8_t b : {uint8_t{0xAA}, uint8_t{0xAA}, uint8_t{0xF1}, static_cast<uint8_t>(payload.size())})
    f.push_back(b);
  for (uint8_t b : payload) f.push_back(b);
  f.push_back(checksum(f.data(), f.size()));
  return f;
}

// A receive thread on the slave end of a pseudo-terminal.
struct Line {
  Line() {
    char name[256] = {};
    openpty(&master, &slave, name, nullptr, nullptr);
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    port = new QSerialPort;
    port->setPortName(QString::fromLocal8Bit(name));
    opened = port->open(QIODevice::ReadWrite);
  }
  ~Line() {
    if (rev) {
      rev->requestStop();
      rev->wait();
      delete rev;
    }
    delete port;
    if (master >= 0) close(master);
    close(slave);
  }
  // Writes and waits until the receive thread has read `chunks` more chunks.
  bool writeAndWaitRead(const std::vector<uint8_t>& bytes) {
    const uint64_t before = rev->reads();
    write(bytes);
    return waitFor([&] { return rev->reads() > before; });
  }
  void start(const QString& type) {
    rev = new RevData(port, nowMicros(), type);
    // `receiver` lives in this thread: the frames arrive queued, in order.
    QObject::connect(rev, &RevData::signal, &receiver, [this](QVector<Frame> f) { frames += f; });
    rev->start();
  }
  void write(const std::vector<uint8_t>& b) const { (void)!::write(master, b.data(), b.size()); }

  int master = -1, slave = -1;
  bool opened = false;
  QSerialPort* port = nullptr;
  RevData* rev = nullptr;
  QObject receiver;
  QVector<Frame> frames;
};

}  // namespace

TEST(RevData, DiscardsTheFirstChunkStampsAndResets) {
  Line line;
  ASSERT_TRUE(line.opened);
  line.start("Uint8");
  // The first chunk is never decoded, even when it holds whole frames.
  auto three = frame({1, 2});
  for (int i = 0; i < 2; ++i)
    for (uint8_t b : frame({1, 2})) three.push_back(b);
  ASSERT_TRUE(line.writeAndWaitRead(three));
  QThread::msleep(100);
  QCoreApplication::processEvents();
  EXPECT_TRUE(line.frames.isEmpty());

  line.write(frame({7, 8}));
  ASSERT_TRUE(waitFor([&] { return line.frames.size() == 1; }));
  const Frame f = line.frames[0];
  EXPECT_EQ(f.count, 2);
  EXPECT_EQ(f.values[0], 7);
  EXPECT_EQ(f.values[1], 8);
  // One chunk: its first byte carries the previous read time, its last byte
  // this read (at least 0.1 s later); the values lie between, in order.
  EXPECT_GE(f.stamps[0], 0.0);
  EXPECT_LT(f.stamps[0], f.stamps[1]);
  EXPECT_LT(f.stamps[1], 5.0);

  // A reset with a type change: the next chunk is discarded again, then the
  // new type applies and stamps restart near zero.
  const QString type = "Int8";
  QThread::msleep(50);
  line.rev->reset(&type);
  ASSERT_TRUE(waitFor([&] { return !line.rev->resetPending(); }));
  ASSERT_TRUE(line.writeAndWaitRead(frame({0xFF})));
  line.write(frame({0xFE, 0x01}));
  ASSERT_TRUE(waitFor([&] { return line.frames.size() == 2; }));
  EXPECT_EQ(line.frames[1].values[0], -2);
  EXPECT_LT(line.frames[1].stamps[0], f.stamps[1]);
  EXPECT_EQ(line.rev->dataType(), "Int8");

  // Stop: the loop ends within a wait and the port comes back, still open.
  QElapsedTimer t;
  t.start();
  line.rev->requestStop();
  ASSERT_TRUE(line.rev->wait(2000));
  EXPECT_LT(t.elapsed(), 500);
  EXPECT_EQ(line.port->thread(), QThread::currentThread());
  EXPECT_TRUE(line.port->isOpen());
  EXPECT_TRUE(line.rev->failure().isEmpty());
}

TEST(RevData, EndsByItselfWhenTheLineGoesAway) {
  Line line;
  ASSERT_TRUE(line.opened);
  line.start("Uint8");
  QThread::msleep(50);
  close(line.master);  // hang up
  line.master = -1;
  ASSERT_TRUE(line.rev->wait(3000));
  EXPECT_FALSE(line.rev->failure().isEmpty());
  EXPECT_EQ(line.port->thread(), QThread::currentThread());
  EXPECT_FALSE(line.port->isOpen());  // a dead port left open would wake this thread without pause
}
