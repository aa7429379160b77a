// The records read from the firmware fixtures, checked against what their C sources declare, the
// symbol values and the compiler's own member offsets (tables the fixture stores with offsetof).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <map>

#include "ElfImage.h"
#include "PlainListing.h"
#include "elf/DealFile.h"
#include "elf/Symbols.h"
#include "elf/TypeReader.h"

using namespace tarnvel::elf;
using tarnvel::elf::check::ElfImage;
using tarnvel::elf::check::PlainListing;

namespace {

// One fixture's read, shared by all tests; byPath points into result, so the Image must stay where
// the cache put it.
struct Image {
  QString path;
  SymbolLists symbols;
  QString romaddress = QStringLiteral("00000000");
  ReadResult result;
  std::map<QString, const ValueParameter*> byPath;  // "g_sensor.range.hi"
};

// Keys each record by its dotted path, descending through children; a later record with the same
// path replaces the earlier pointer.
void index(Image& image, const QList<ValueParameter>& records, const QString& prefix) {
  for (const ValueParameter& r : records) {
    image.byPath[prefix + r.name] = &r;
    index(image, r.Children, prefix + r.name + '.');
  }
}

// Reading an image runs readelf and objdump; each fixture is read once for all tests.
const Image& load(const char* path) {
  // std::map never moves its elements, so the pointers index stores into image.result stay valid
  // across tests.
  static std::map<std::string, Image> cache;
  auto it = cache.find(path);
  if (it != cache.end()) return it->second;
  Image& image = cache[path];
  image.path = QString::fromUtf8(path);
  // A failed enumeration is recorded as a test failure, but the read still goes on with whatever
  // symbols were returned.
  const Enumeration e = enumerateSymbols(image.path, image.romaddress);
  EXPECT_EQ(e.failure, QString());
  image.symbols = e.symbols;
  image.result = readImage(image.symbols, image.path);
  for (const PathParameter& g : image.result.groups) index(image, g.params, QString());
  return image;
}

// The address the library computes for a record of the DWARF 5 fixture.
QString record_address_of(const QString& path) {
  // Lets the elfinfo test compare the address the program prints with the one the library computes
  // in-process.
  const Image& image = load(TARNVEL_FIXTURE_DWARF5);
  const auto it = image.byPath.find(path);
  return it == image.byPath.end() ? QString() : it->second->address;
}

class FixtureImage : public ::testing::TestWithParam<const char*> {
 protected:
  const Image& image() { return load(GetParam()); }
  // A missing path adds a failure and returns a static default record, so the checks that follow
  // fail on default values instead of dereferencing nothing.
  const ValueParameter& record(const QString& path) {
    const auto it = image().byPath.find(path);
    if (it == image().byPath.end()) {
      ADD_FAILURE() << "no record " << path.toStdString();
      static ValueParameter none;
      return none;
    }
    return *it->second;
  }
};

// One expected record: type text, size, Type ("Struct", "Array" or empty), dimensions, flag
// letters and number of children.
struct Expected {
  const char* path;
  const char* type;
  int size;
  const char* kind;
  QList<int> dims;
  const char* flags;  // p(ointer) c(onst) e(num) v(olatile) b(it-field)
  int children;
};

TEST_P(FixtureImage, RecordsFollowTheDeclarations) {
  // Reaches each resolveAt branch through the fixture's declarations. Pointers report size 4
  // whatever they point to, and a bare void pointer keeps type "" and size 0. Arrays keep their
  // element's size with the dimensions in Size, and unions report no children.
  const Expected cases[] = {
      {"g_int", "int", 4, "", {}, "", 0},
      {"g_u32", "long unsigned int", 4, "", {}, "", 0},
      {"g_u8", "unsigned char", 1, "", {}, "", 0},
      {"g_vu8", "unsigned char", 1, "", {}, "v", 0},
      {"g_volatile_int", "int", 4, "", {}, "v", 0},
      {"g_double", "double", 8, "", {}, "", 0},
      {"g_const_in_ram", "int", 4, "", {}, "c", 0},
      {"g_pint", "int", 4, "", {}, "p", 0},
      {"g_pcint", "int", 4, "", {}, "pc", 0},
      {"g_pvoid", "", 0, "", {}, "p", 0},
      {"g_psensor", "struct", 4, "Struct", {}, "p", 0},
      {"g_callback", "void*", 4, "", {}, "p", 0},
      {"g_handler", "void*", 4, "", {}, "p", 0},
      {"g_sensor", "Sensor", 20, "Struct", {}, "", 4},
      {"g_sensor.range", "", 8, "Struct", {}, "", 2},
      {"g_sensor.range.hi", "int", 4, "", {}, "", 0},
      {"g_config", "", 40, "Struct", {}, "", 8},
      {"g_config.label", "char", 4, "", {}, "pc", 0},
      {"g_config.user", "", 0, "", {}, "p", 0},
      {"g_config.grid", "short unsigned int", 2, "Array", {2, 3}, "", 0},
      {"g_config.mode", "enum Mode", 1, "", {}, "e", 0},
      {"g_polygon.corners", "Point", 4, "Struct", {3}, "", 2},
      {"g_packed", "", 15, "Struct", {}, "", 4},
      {"g_flags.ready", "unsigned int", 4, "", {}, "b", 0},
      {"g_flags.count", "unsigned char", 1, "", {}, "", 0},
      {"g_reg", "union", 4, "", {}, "", 0},
      {"g_narrow", "union", 4, "", {}, "", 0},
      {"g_mode", "enum Mode", 1, "", {}, "e", 0},
      {"g_vmode", "volatile enum Mode", 1, "", {}, "ev", 0},
      {"g_color", "", 1, "", {}, "e", 0},
      {"g_text", "char", 1, "Array", {16}, "", 0},
      {"g_shorts", "short int", 2, "Array", {5}, "", 0},
      {"g_doubles", "double", 8, "Array", {3}, "", 0},
      {"g_matrix", "int", 4, "Array", {2, 3}, "", 0},
      {"g_points", "Point", 4, "Struct", {4}, "", 2},
      {"g_sensor_ptrs", "struct", 4, "Struct", {3}, "p", 0},
      {"g_big_buffer", "unsigned char", 1, "Array", {70000}, "", 0},
      {"g_this_is_a_very_long_variable_name", "unsigned int", 4, "", {}, "", 0},
      {"g_motor.path", "Point", 4, "Struct", {2}, "", 2},
      {"g_motor_ticks", "short unsigned int", 2, "", {}, "v", 0},
      {"g_link_packets", "Packet", 10, "Struct", {2}, "", 2},
      {"g_link_packets.frame", "unsigned char", 1, "Array", {8}, "", 0},
      {"g_link_config", "struct", 4, "Struct", {}, "pc", 0},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.path);
    const ValueParameter& r = record(QString::fromUtf8(c.path));
    // A letter present means its flag must be set, and a letter absent means it must be clear.
    const QString flags = QString::fromLatin1(c.flags);
    EXPECT_EQ(r.type, QString::fromUtf8(c.type));
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.Type, QString::fromUtf8(c.kind));
    EXPECT_EQ(r.Size, c.dims);
    EXPECT_EQ(r.is_point, flags.contains('p'));
    EXPECT_EQ(r.is_const, flags.contains('c'));
    EXPECT_EQ(r.is_enum, flags.contains('e'));
    EXPECT_EQ(r.is_volatile, flags.contains('v'));
    EXPECT_EQ(r.is_bitfield, flags.contains('b'));
    EXPECT_EQ(r.Children.size(), c.children);
  }
  // An intact fixture reads with no counted problem, so readImage reports no failure.
  EXPECT_EQ(image().result.failure, QString());
}

// Each top-level record's address must equal one of its name's symbol values, written as eight
// zero-padded hex digits.
TEST_P(FixtureImage, TopLevelAddressesAreTheSymbolValues) {
  const ElfImage elf(image().path);
  ASSERT_TRUE(elf.ok());
  for (const PathParameter& g : image().result.groups) {
    for (const ValueParameter& r : g.params) {
      const QList<check::ElfSymbol> found = elf.symbols(r.name);
      const bool one = std::any_of(found.begin(), found.end(), [&](const check::ElfSymbol& s) {
        return r.address == QStringLiteral("%1").arg(s.value, 8, 16, QChar('0'));
      });
      EXPECT_TRUE(one) << r.name.toStdString();
    }
  }
  // The two static counters of the same name: one record each, under its own unit, at its own address.
  const QList<check::ElfSymbol> symbols = elf.symbols("s_counter");
  ASSERT_EQ(symbols.size(), 2);
  QStringList addresses;
  QStringList units;
  for (const PathParameter& g : image().result.groups)
    for (const ValueParameter& r : g.params)
      if (r.name == "s_counter") {
        addresses << r.address;
        // Only the file name of the unit path is compared.
        units << g.path.section('/', -1);
      }
  QStringList expected;
  for (const check::ElfSymbol& s : symbols) expected << QStringLiteral("%1").arg(s.value, 8, 16, QChar('0'));
  // Both lists are sorted, because group order, not symbol order, decides which s_counter is found
  // first.
  std::sort(addresses.begin(), addresses.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(addresses, expected);
  std::sort(units.begin(), units.end());
  EXPECT_EQ(units, QStringList({"main.c", "motor.c"}));
}

// g_layout_offsets holds the compiler's offsetof values. Each is compared with the member's
// address minus its top-level record's address, and the top-level name is the path's first
// component.
TEST_P(FixtureImage, MemberAddressesMatchTheCompilersOffsets) {
  const ElfImage elf(image().path);
  // Mirrors g_layout_offsets in fixtures/firmware/board/layout.c: the member each offset belongs to.
  const char* members[] = {
      "g_sensor.id",
      "g_sensor.tag",
      "g_sensor.range",
      "g_sensor.range.lo",
      "g_sensor.range.hi",
      "g_sensor.last",
      "g_config.version",
      "g_config.baud",
      "g_config.label",
      "g_config.user",
      "g_config.handler",
      "g_config.sensor",
      "g_config.grid",
      "g_config.mode",
      "g_polygon.kind",
      "g_polygon.corners",
      "g_polygon.corners.y",
      "g_polygon.flags",
      "g_outer.inner",
      "g_outer.inner.b",
      "g_outer.z",
      "g_outer.d",
      "g_after_shorts.narrow",
      "g_after_shorts_wide.wide",
      "g_packed.a",
      "g_packed.b",
      "g_packed.c",
      "g_packed.d",
      "g_flags.count",
      "g_flags.tail",
      "g_link_packets.frame",
      "g_link_packets.crc",
  };
  const std::vector<quint32> offsets = elf.words("g_layout_offsets");
  // The pairing is by index, so the word count must equal the member list's length.
  ASSERT_EQ(offsets.size(), std::size(members));
  for (size_t i = 0; i < offsets.size(); ++i) {
    const QString path = QString::fromUtf8(members[i]);
    SCOPED_TRACE(members[i]);
    const quint64 base = record(path.section('.', 0, 0)).address.toULongLong(nullptr, 16);
    EXPECT_EQ(record(path).address.toULongLong(nullptr, 16) - base, offsets[i]);
  }
  // Bit-fields at the byte of their first bit: ready and mode share byte 0, level starts a new word.
  for (const auto& [path, offset] : {std::pair{"g_flags.ready", 0u}, {"g_flags.mode", 0u}, {"g_flags.level", 4u}}) {
    const quint64 base = record("g_flags").address.toULongLong(nullptr, 16);
    EXPECT_EQ(record(QString::fromUtf8(path)).address.toULongLong(nullptr, 16) - base, offset) << path;
  }
  // g_layout_sizes holds these records' sizes in this order; extra words after them are allowed by
  // the ASSERT_GE below.
  const char* sized[] = {"g_sensor", "g_config", "g_polygon", "g_outer",  "g_packed",
                         "g_flags",  "g_reg",    "g_narrow",  "g_points", "g_link_packets"};
  const std::vector<quint32> sizes = elf.words("g_layout_sizes");
  ASSERT_GE(sizes.size(), std::size(sized));
  for (size_t i = 0; i < std::size(sized); ++i)
    EXPECT_EQ(quint32(record(QString::fromUtf8(sized[i])).size), sizes[i]) << sized[i];
}

TEST_P(FixtureImage, GroupsFollowTheCompileUnits) {
  const auto& groups = image().result.groups;
  // The ASSERT stops the test before indexing a shorter list.
  ASSERT_EQ(groups.size(), 3);
  const char* units[] = {"fixtures/firmware/app/main.c", "fixtures/firmware/drivers/motor.c",
                         "fixtures/firmware/drivers/comm/link.c"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(groups[i].path.endsWith(QString::fromUtf8(units[i]))) << groups[i].path.toStdString();
    // Units are compiled from the project folder: <folder>/../<source>.
    EXPECT_TRUE(groups[i].path.startsWith('/') && groups[i].path.contains("/project/../"));
  }
  QStringList motor;
  // Within a group, records keep the order of their entries in the walk.
  for (const ValueParameter& r : groups[1].params) motor << r.name;
  // motor.c's own static counter is listed under motor.c, where it is defined.
  EXPECT_EQ(motor, QStringList({"s_counter", "g_motor", "g_motor_ticks"}));
  EXPECT_EQ(groups[0].params.first().name, "g_int");
}

// Repeats the read with the oracle listing and the plain matcher. It then requires no problems and
// groups equal to the indexed read, addresses included.
TEST_P(FixtureImage, IndexedListingGivesThePlainProceduresRecords) {
  QString failure;
  const QStringList lines = parseListing(GetDebugInfo(image().path, failure));
  ASSERT_EQ(failure, QString());
  const UnitWalk walk = walkUnits(image().path);
  PlainListing plain(lines);
  TypeReader plainReader(plain);
  const auto expected =
      plainReader.GetType(walk, check::plainMatchNames(walk, image().symbols), image().symbols);
  EXPECT_EQ(plainReader.problems(), 0);
  EXPECT_TRUE(expected == image().result.groups);
}

// Checks that symbols at the code region's start, in section 1, or not objects are left out. Each
// listed symbol must have a libelf symbol with type 1 (STT_OBJECT), another section, the same size
// and the same value.
TEST_P(FixtureImage, EnumerationKeepsDataObjectsOutsideTheCodeRegion) {
  const SymbolLists& s = image().symbols;
  EXPECT_EQ(image().romaddress, "08000000");
  // In ER_IROM1 (section 1) or not objects: never listed.
  for (const char* name :
       {"g_rom_table", "g_vectors", "g_layout_offsets", "main", "Reset_Handler", "ER_IROM1"})
    EXPECT_FALSE(s.names.contains(QString::fromUtf8(name))) << name;
  EXPECT_EQ(s.names.count("s_counter"), 2);
  const int big = s.names.indexOf("g_big_buffer");
  ASSERT_GE(big, 0);
  EXPECT_EQ(s.sizes[big], "70000");
  EXPECT_TRUE(s.names.contains("g_this_is_a_very_long_variable_name"));
  const ElfImage elf(image().path);
  for (int i = 0; i < s.names.size(); ++i) {
    const QList<check::ElfSymbol> found = elf.symbols(s.names[i]);
    const bool listed = std::any_of(found.begin(), found.end(), [&](const check::ElfSymbol& sym) {
      return sym.type == 1 /* STT_OBJECT */ && sym.section != 1 && sym.size == s.sizes[i].toUInt() &&
             sym.value == s.addresses[i].toUInt(nullptr, 16);
    });
    EXPECT_TRUE(listed) << s.names[i].toStdString();
  }
}

// Runs every FixtureImage test on both fixtures; the lambda names the two instances.
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureImage,
                         ::testing::Values(TARNVEL_FIXTURE_DWARF5, TARNVEL_FIXTURE_DWARF4),
                         [](const auto& info) { return info.index == 0 ? "Dwarf5O0" : "Dwarf4O2"; });

TEST(DealFileThread, ReportsEveryNameThenTheGroups) {
  QString rom = QStringLiteral("00000000");
  const Enumeration e = enumerateSymbols(TARNVEL_FIXTURE_DWARF5, rom);
  DealFile worker(e.symbols, TARNVEL_FIXTURE_DWARF5);
  QStringList events;
  QList<PathParameter> received;
  // Direct connections run the handlers on the worker's thread as each signal is sent, so events
  // records the exact emission order.
  QObject::connect(
      &worker, &DealFile::signal1, &worker, [&](const QString& name) { events << name; },
      Qt::DirectConnection);
  QObject::connect(
      &worker, &DealFile::signal, &worker,
      [&](const QList<PathParameter>& groups) {
        events << QStringLiteral("<done>");
        received = groups;
      },
      Qt::DirectConnection);
  worker.start();
  // A hang fails here after a minute instead of blocking later checks.
  ASSERT_TRUE(worker.wait(60000));
  QStringList names;
  for (const PathParameter& g : received)
    for (const ValueParameter& r : g.params) names << r.name;
  ASSERT_FALSE(names.isEmpty());
  // The progress names must equal the record names flattened group by group, followed by one end
  // marker.
  EXPECT_EQ(events, names + QStringList{"<done>"});
  EXPECT_EQ(worker.failure(), QString());
}

}  // namespace

namespace {

// Runs the elfinfo program on the DWARF 5 fixture and checks its JSON: romaddress, no failures,
// symbols with exactly address, name and size keys, three groups, and nested Children in member
// order.
TEST(ElfInfoProgram, PrintsSymbolsGroupsAndNestedRecordsAsJson) {
  QProcess p;
  p.start(TARNVEL_ELFINFO, {TARNVEL_FIXTURE_DWARF5});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0);
  const QJsonObject out = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
  EXPECT_EQ(out["romaddress"].toString(), "08000000");
  EXPECT_TRUE(out["failures"].toArray().isEmpty());
  const QJsonArray symbols = out["symbols"].toArray();
  ASSERT_FALSE(symbols.isEmpty());
  EXPECT_EQ(symbols[0].toObject().keys(), QStringList({"address", "name", "size"}));
  const QJsonArray groups = out["groups"].toArray();
  ASSERT_EQ(groups.size(), 3);
  QJsonObject sensor;
  for (const QJsonValue& r : groups[0].toObject()["params"].toArray())
    if (r.toObject()["name"] == "g_sensor") sensor = r.toObject();
  // range is Sensor's third member and hi is the second member of range, the same order as in the
  // member-offsets list above.
  const QJsonObject range = sensor["Children"].toArray()[2].toObject();
  EXPECT_EQ(range["name"].toString(), "range");
  EXPECT_EQ(range["Children"].toArray()[1].toObject()["address"].toString(),
            record_address_of("g_sensor.range.hi"));

  // An image without debug information exits 1, with noDebugInfo as its first failure.
  p.start(TARNVEL_ELFINFO, {QStringLiteral(TARNVEL_FIXTURE_NODEBUG)});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 1);
  const QJsonObject failed = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
  EXPECT_EQ(failed["failures"].toArray().first().toString(), messages::noDebugInfo());
}

// A copy of a fixture image with one byte of its .debug_info section changed: `at` gives the
// byte's offset in the section from the section's bytes, `value` its new value.
QString damagedCopy(const QString& image, const QString& dir,
                    const std::function<qint64(const QByteArray& section)>& at, char value) {
  QFile in(image);
  if (!in.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = in.readAll();
  // .debug_info's place in the file, from readelf's section table ("[ 4] .debug_info PROGBITS
  // addr off size ...").
  QProcess readelf;
  readelf.start("readelf", {"-S", "-W", image});
  readelf.waitForFinished(60000);
  qint64 offset = -1, size = 0;
  for (const QByteArray& l : readelf.readAllStandardOutput().split('\n')) {
    // simplified collapses runs of spaces and "[ 4]" becomes "[4]". The fields are then index,
    // name, type, address, offset and size, whatever the index's width.
    const QList<QByteArray> f = l.simplified().replace("[ ", "[").split(' ');
    if (f.size() > 5 && f[1] == ".debug_info") {
      offset = f[4].toLongLong(nullptr, 16);
      size = f[5].toLongLong(nullptr, 16);
    }
  }
  // `at` sees only the section's bytes, so its result is section-relative; the section's file
  // offset is added afterwards.
  const qint64 where = offset < 0 ? -1 : at(bytes.mid(offset, size));
  if (where < 0 || where >= size) return {};
  bytes[int(offset + where)] = value;
  const QString out = dir + "/damaged.elf";
  QFile f(out);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
  return out;
}

struct ElfInfoRun {
  int exitCode = -1;
  QJsonObject out;
};

// On a timeout the default run is returned: exit code -1 and an empty object.
ElfInfoRun elfinfo(const QString& image) {
  QProcess p;
  p.start(TARNVEL_ELFINFO, {image});
  if (!p.waitForFinished(60000)) return {};
  return {p.exitCode(), QJsonDocument::fromJson(p.readAllStandardOutput()).object()};
}

int recordCount(const QJsonObject& out) {
  int n = 0;
  for (const QJsonValue& g : out["groups"].toArray()) n += g.toObject()["params"].toArray().size();
  return n;
}

// A damaged image is never read as complete: the reading is reported partial (exit code 1) and
// what could be read is still printed.
TEST(ElfInfoProgram, ADamagedImageReadsAsPartial) {
  QTemporaryDir dir;
  // The intact fixture's record count is the upper bound for every damaged read.
  const int whole = recordCount(elfinfo(TARNVEL_FIXTURE_DWARF4).out);
  ASSERT_GT(whole, 0);
  struct Case {
    const char* what;
    std::function<qint64(const QByteArray&)> at;
    char value;
    bool someRecords;
  };
  const Case cases[] = {
      {"the second unit's DWARF version",
       [](const QByteArray& s) {
         // The first four bytes, read little-endian, are the first unit's length, which excludes
         // the length field itself, so first + 4 is where the second unit starts.
         const quint32 first = quint8(s[0]) | quint8(s[1]) << 8 | quint8(s[2]) << 16 | quint32(quint8(s[3])) << 24;
         return qint64(first) + 4 + 4;  // past the first unit and the second unit's length
       },
       char(0x63), true},
      {"the first sibling link, pointing far past its unit",
       [&](const QByteArray&) -> qint64 {
         QString failure;
         for (const QString& l : parseListing(GetDebugInfo(TARNVEL_FIXTURE_DWARF4, failure))) {
           // The first angle brackets of the first DW_AT_sibling line give a section offset; the
           // byte three past it is the one overwritten.
           if (l.contains("DW_AT_sibling")) return l.section('<', 1, 1).section('>', 0, 0).toLongLong(nullptr, 16) + 3;
         }
         return -1;
       },
       char(0x7f), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString image = damagedCopy(TARNVEL_FIXTURE_DWARF4, dir.path(), c.at, c.value);
    ASSERT_FALSE(image.isEmpty());
    const ElfInfoRun r = elfinfo(image);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out["failures"].toArray().contains(messages::listingShape()));
    ASSERT_TRUE(r.out.contains("groups"));
    EXPECT_LT(recordCount(r.out), whole);
    // Damage in the second unit still leaves the first unit's records; the sibling case asserts no
    // lower bound.
    if (c.someRecords) {
      EXPECT_GT(recordCount(r.out), 0);
    }
  }
}

// An assembler's unit padded with null entries after its last child: objdump complains about the
// padding ("Bogus end-of-siblings marker"), yet every entry is there and the read is complete.
TEST(SmallImages, AUnitPaddedWithNullEntriesReadsComplete) {
  // The first check confirms that objdump does complain, so the complete read below shows that its
  // complaint is not treated as loss.
  const ToolRun objdump = runTool("objdump", {"--dwarf=info", TARNVEL_FIXTURE_PADDED}, 1 << 24);
  ASSERT_TRUE(objdump.errors.contains("Bogus end-of-siblings marker")) << objdump.errors.toStdString();

  const ElfInfoRun r = elfinfo(TARNVEL_FIXTURE_PADDED);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out["failures"].toArray().isEmpty());
  const QJsonArray groups = r.out["groups"].toArray();
  ASSERT_EQ(groups.size(), 1);
  EXPECT_TRUE(groups[0].toObject()["path"].toString().endsWith("data.c"));
  QMap<QString, QJsonObject> records;
  // QMap keys come out sorted, so the expected names are in alphabetical order.
  for (const QJsonValue& v : groups[0].toObject()["params"].toArray()) records[v["name"].toString()] = v.toObject();
  EXPECT_EQ(records.keys(), QStringList({"g_pair", "g_ticks"}));
  EXPECT_EQ(records["g_pair"]["size"].toInt(), 4);
  EXPECT_EQ(records["g_pair"]["Children"].toArray().size(), 2);
  EXPECT_EQ(records["g_ticks"]["type"].toString(), "unsigned int");
}

struct Read {
  QString path;  // of the record's unit
  ValueParameter record;
};

// Reads an image as the application does and flattens the groups, keeping only each record's unit
// file name. An enumeration failure takes precedence over the read's failure.
QList<Read> readAll(const char* image, QString* failure) {
  QString rom = QStringLiteral("00000000");
  const Enumeration e = enumerateSymbols(image, rom);
  const ReadResult r = readImage(e.symbols, image);
  *failure = e.failure.isEmpty() ? r.failure : e.failure;
  QList<Read> out;
  for (const PathParameter& g : r.groups)
    for (const ValueParameter& v : g.params) out.append({g.path.section('/', -1), v});
  return out;
}

// A global takes the type of its own definition, not of a same-named local read earlier; two
// file-statics of one name each keep their own type and address.
TEST(SmallImages, EachSymbolTakesTheTypeOfItsOwnDefinition) {
  QString failure;
  const QList<Read> records = readAll(TARNVEL_FIXTURE_SAMENAME, &failure);
  EXPECT_EQ(failure, QString());
  const ElfImage elf(TARNVEL_FIXTURE_SAMENAME);
  ASSERT_TRUE(elf.ok());
  auto addressOf = [](const check::ElfSymbol& s) { return QStringLiteral("%1").arg(s.value, 8, 16, QChar('0')); };

  QList<Read> status, level;
  // Every record not named status is put with the s_level records; the size check below then
  // requires exactly two.
  for (const Read& r : records) (r.record.name == "status" ? status : level).append(r);
  ASSERT_EQ(status.size(), 1);
  EXPECT_EQ(status[0].path, "b.c");
  EXPECT_EQ(status[0].record.Type, "Struct");
  EXPECT_EQ(status[0].record.size, 12);
  QStringList members;
  for (const ValueParameter& m : status[0].record.Children) members << m.name;
  EXPECT_EQ(members, QStringList({"a", "b", "c"}));
  EXPECT_EQ(status[0].record.address, addressOf(*elf.symbol("status")));

  ASSERT_EQ(level.size(), 2);
  const QList<check::ElfSymbol> symbols = elf.symbols("s_level");
  ASSERT_EQ(symbols.size(), 2);
  for (const Read& r : level) {
    SCOPED_TRACE(r.path.toStdString());
    const bool inA = r.path == "a.c";
    EXPECT_EQ(r.record.type, inA ? "unsigned char" : "short int");
    // Each at the address of the symbol of its own size.
    const auto own = std::find_if(symbols.begin(), symbols.end(),
                                  [&](const check::ElfSymbol& s) { return int(s.size) == r.record.size; });
    ASSERT_NE(own, symbols.end());
    EXPECT_EQ(r.record.address, addressOf(*own));
  }
}

// A compiler's object file is not a linked image: its data have no addresses yet, and the user
// is told so instead of seeing no variables.
TEST(SmallImages, AnObjectFileIsNotALinkedImage) {
  // The incoming romaddress plays no part here, since enumeration stops before any readelf run.
  QString rom = QStringLiteral("08000000");
  const Enumeration e = enumerateSymbols(TARNVEL_FIXTURE_OBJECT, rom);
  EXPECT_EQ(e.failure, messages::notLinkedImage());
  EXPECT_TRUE(e.symbols.names.isEmpty());
  // readImage reports the same message through the walk's failure, which takes precedence over the
  // listing's failure and over a partial read.
  EXPECT_EQ(readImage({{"status"}, {"12"}, {"00000000"}}, TARNVEL_FIXTURE_OBJECT).failure,
            messages::notLinkedImage());

  QProcess p;
  p.start(TARNVEL_ELFINFO, {TARNVEL_FIXTURE_OBJECT});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_EQ(QJsonDocument::fromJson(p.readAllStandardOutput()).object()["failures"].toArray(),
            QJsonArray({messages::notLinkedImage()}));
  // elfinfo also writes the message to its error output.
  EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(messages::notLinkedImage()));
}

}  // namespace
