// Fuzz harness of the DWARF listing parser. Every input is read as an objdump listing; the variables
// it names are resolved with the indexed and with the plain lookups, which must agree, and neither
// may crash, hang or read out of bounds.
//
// In the fuzz build it is a libFuzzer target (fuzz_listing CORPUS...). Otherwise it is a plain
// program that mutates seed listings with a fixed random seed: `fuzz_listing [ITERATIONS] [IMAGE]`,
// run as a test.
#include <QRandomGenerator>
#include <QSet>
#include <cstdio>
#include <cstdlib>

#include "PlainListing.h"
#include "elf/TypeReader.h"

using namespace tarnvel::elf;

namespace {

// Collects distinct DW_AT_name values in listing order, skipping empty ones and any that contain a
// blank, and stops at eight so each input costs a bounded number of lookups.
QStringList namesIn(const QStringList& lines) {
  QStringList names;
  for (const QString& l : lines) {
    if (!l.contains(QLatin1String("DW_AT_name"))) continue;
    const QString v = line::value(l);
    if (!v.isEmpty() && !v.contains(' ') && !names.contains(v)) names << v;
    if (names.size() == 8) break;
  }
  return names;
}

// Builds both lookups over the same parsed lines and resolves each collected name with the same
// limits and base address on both sides. At the first difference in result or problem count it
// prints the name and the raw input, then aborts.
void checkInput(const QByteArray& data) {
  const QStringList lines = parseListing(data);
  IndexedListing indexed(lines);
  check::PlainListing plain(lines);
  // Small bounds keep every input quick; they cut both readers at the same point.
  const ReadLimits limits{64, 20000, 5000};
  TypeReader a(indexed, limits), b(plain, limits);
  // "v" is appended even when namesIn already found it, so it may be resolved twice; the seed's
  // own variable is always tried.
  const QStringList names = namesIn(lines) << QStringLiteral("v");
  for (const QString& name : names) {
    ValueParameter ra, rb;
    ra.name = rb.name = name;
    // One fixed base address on both sides makes the member addresses derived below comparable.
    ra.address = rb.address = QStringLiteral("20000000");
    a.GetInfo(name, ra);
    b.GetInfo(name, rb);
    // Only structure results get member addresses, computed separately for each side, so the
    // comparison also covers the address rule.
    if (ra.Type == QLatin1String("Struct")) GetStructAddress(ra, ra.address);
    if (rb.Type == QLatin1String("Struct")) GetStructAddress(rb, rb.address);
    if (ra != rb || a.problems() != b.problems()) {
      std::fprintf(stderr, "indexed and plain lookups disagree on %s\n", name.toUtf8().constData());
      // The raw bytes go out unchanged, so the failing listing can be saved and replayed.
      std::fwrite(data.constData(), 1, size_t(data.size()), stderr);
      std::abort();
    }
  }
}

}  // namespace

#ifdef TARNVEL_LIBFUZZER

// libFuzzer entry point: every input goes through the same check, and the return value is always
// 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkInput(QByteArray(reinterpret_cast<const char*>(data), int(size)));
  return 0;
}

#else

namespace {

// Small listing with a structure whose members are an int and an array of a typedef to an
// enumeration, plus pointer and volatile chains. Variable v refers to the structure at <0x20>, and
// w refers to the volatile at <0x68>.
const char* kSeed =
    " <0><c>: Abbrev Number: 1 (DW_TAG_compile_unit)\n"
    "    <12>   DW_AT_name        : a.c\n"
    " <1><20>: Abbrev Number: 3 (DW_TAG_structure_type)\n"
    "    <21>   DW_AT_byte_size   : 12\n"
    " <2><25>: Abbrev Number: 4 (DW_TAG_member)\n"
    "    <26>   DW_AT_name        : a\n"
    "    <27>   DW_AT_type        : <0x50>\n"
    "    <28>   DW_AT_data_member_location: 0\n"
    " <2><2a>: Abbrev Number: 4 (DW_TAG_member)\n"
    "    <2b>   DW_AT_name        : (indirect string, offset: 0x1a): inner\n"
    "    <2c>   DW_AT_type        : <0x40>\n"
    " <2><30>: Abbrev Number: 0\n"
    " <1><40>: Abbrev Number: 5 (DW_TAG_array_type)\n"
    "    <41>   DW_AT_type        : <0x48>\n"
    " <2><42>: Abbrev Number: 6 (DW_TAG_subrange_type)\n"
    "    <43>   DW_AT_upper_bound : 0x2\n"
    " <2><44>: Abbrev Number: 0\n"
    " <1><48>: Abbrev Number: 7 (DW_TAG_typedef)\n"
    "    <49>   DW_AT_name        : Mode\n"
    "    <4a>   DW_AT_type        : <0x58>\n"
    " <1><50>: Abbrev Number: 8 (DW_TAG_base_type)\n"
    "    <51>   DW_AT_byte_size   : 4\n"
    "    <52>   DW_AT_name        : int\n"
    " <1><58>: Abbrev Number: 9 (DW_TAG_enumeration_type)\n"
    "    <59>   DW_AT_byte_size   : 1\n"
    " <1><60>: Abbrev Number: 10 (DW_TAG_pointer_type)\n"
    "    <61>   DW_AT_type        : <0x20>\n"
    " <1><68>: Abbrev Number: 11 (DW_TAG_volatile_type)\n"
    "    <69>   DW_AT_type        : <0x60>\n"
    " <1><70>: Abbrev Number: 2 (DW_TAG_variable)\n"
    "    <71>   DW_AT_name        : v\n"
    "    <75>   DW_AT_type        : <0x20>\n"
    " <1><78>: Abbrev Number: 2 (DW_TAG_variable)\n"
    "    <79>   DW_AT_name        : w\n"
    "    <7a>   DW_AT_type        : <0x68>\n"
    " <1><7b>: Abbrev Number: 0\n";

// Fragments spliced into lines by mutate: tags, attribute names, references, depth markers,
// separators, oversized or negative numbers and raw bytes.
const char* kTokens[] = {"DW_TAG_structure_type",
                         "DW_TAG_member",
                         "DW_TAG_typedef",
                         "DW_TAG_array_type",
                         "DW_TAG_union_type",
                         "DW_TAG_variable",
                         "DW_TAG_const_type",
                         "DW_TAG_pointer_type",
                         "<0x20>",
                         "<0x40>",
                         "<0x",
                         "<1>",
                         "<9>",
                         "<10>",
                         "(",
                         ")",
                         ": ",
                         ":",
                         "0xffffffffffff",
                         "-1",
                         "DW_AT_type",
                         "DW_AT_byte_size",
                         "DW_AT_upper_bound",
                         "\xff\xfe",
                         "DW_AT_bit_size",
                         "DW_OP_plus_uconst: 99999999999"};

// Splits the input into lines and applies 1 to 6 random edits, each on one random line, choosing
// among seven kinds: delete, duplicate elsewhere, swap, truncate, splice a token, overwrite a
// byte, or rewrite digits.
QByteArray mutate(QByteArray input, QRandomGenerator& rng) {
  QList<QByteArray> lines = input.split('\n');
  const int edits = 1 + int(rng.bounded(6));
  // Deleting can empty the list, which ends the edits early, because bounded(0) has no valid
  // result.
  for (int e = 0; e < edits && !lines.isEmpty(); ++e) {
    const int at = int(rng.bounded(lines.size()));
    // The reference to the chosen line is taken before the switch, and only the cases that edit
    // that line in place (3 to 6) use it.
    QByteArray& l = lines[at];
    switch (rng.bounded(7)) {
      case 0:
        lines.removeAt(at);
        break;
      case 1:
        // A duplicated header or attribute gives two lines with the same offset, the shape that
        // offset lookups must settle identically.
        lines.insert(int(rng.bounded(lines.size() + 1)), lines[at]);
        break;
      case 2:
        lines.swapItemsAt(at, int(rng.bounded(lines.size())));
        break;
      case 3:
        // The new length ranges from 0 to the full length, so the line can vanish or stay whole.
        l.truncate(int(rng.bounded(l.size() + 1)));
        break;
      case 4:
        l.insert(int(rng.bounded(l.size() + 1)), kTokens[rng.bounded(int(std::size(kTokens)))]);
        break;
      case 5:
        // Any byte value, including 0 and bytes above 127, can land at the chosen spot.
        if (!l.isEmpty()) l[int(rng.bounded(l.size()))] = char(rng.bounded(256));
        break;
      default:
        // Point a digit of a marker or reference somewhere else.
        for (int i = 0; i < l.size(); ++i)
          if (l[i] >= '0' && l[i] <= '9' && rng.bounded(3) == 0) l[i] = char('0' + rng.bounded(10));
    }
  }
  return lines.join('\n');
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes atoi return 0, and then only the unmutated seeds are checked.
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 3000;
  QList<QByteArray> seeds{QByteArray(kSeed)};
  if (argc > 2) {
    // Windows of a real image's listing as further seeds.
    QString failure;
    // A failed listing leaves failure set, which is ignored here; the seeds then come from
    // whatever text was returned.
    const QList<QByteArray> real = GetDebugInfo(QString::fromLocal8Bit(argv[2]), failure).split('\n');
    for (int start = 0; start + 1 < real.size(); start += 150) seeds << real.mid(start, 300).join('\n');
  }
  // A fixed seed makes each run with the same arguments produce the same inputs.
  QRandomGenerator rng(20261214);
  // Each seed is first checked unmutated, so a disagreement on well-formed input shows up before
  // any noise is added.
  for (const QByteArray& s : seeds) checkInput(s);
  for (int i = 0; i < iterations; ++i) {
    QByteArray input = seeds[int(rng.bounded(seeds.size()))];
    // Each input goes through 1 to 4 rounds of mutate, so edits can pile on top of earlier ones.
    const int rounds = 1 + int(rng.bounded(4));
    for (int r = 0; r < rounds; ++r) input = mutate(input, rng);
    checkInput(input);
  }
  // This line is reached only if no input aborted.
  std::printf("listing_fuzz: %d inputs from %d seeds, no disagreement\n", iterations, int(seeds.size()));
  return 0;
}

#endif
