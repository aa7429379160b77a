/*
 * Formats channel data for export. valueText renders one value, logLines builds one tab-separated
 * line per selected channel, exportText joins stored texts under channel headings with CRLF
 * between sections, and fillWorkbook writes numeric columns into sheets of kRowsPerSheet data
 * rows. exportText and fillWorkbook index lists with 0 for data without a channel and n + 1 for
 * channel n. logLines indexes delivery by n directly.
 */
#include "swd/SwdExport.h"

#include "plot/ValueText.h"
#include "xls/Workbook.h"

namespace tarnvel::swd {

QString valueText(const QVariant& value) {
  // LongLong and Double go through the plot formatters, so exported numbers read as they do on the
  // plot. Any other type falls back to QVariant's own string conversion.
  switch (value.userType()) {
    case QMetaType::LongLong:
      return QString::fromStdString(tarnvel::plot::intText(value.toLongLong()));
    case QMetaType::Double:
      return QString::fromStdString(tarnvel::plot::floatText(value.toDouble()));
    default:
      return value.toString();
  }
}

std::string logLines(const QVector<int>& selected, const QVariantList& delivery, const char* lineEnd) {
  const QString end = QString::fromLatin1(lineEnd);
  QString out;
  for (int n : selected) {
    QStringList values;
    for (const QVariant& v : delivery.value(n).toList()) values << valueText(v);
    QString line = QStringLiteral("通道%1:\t").arg(n) + values.join(QLatin1Char(' '));
    // Newlines inside values are rewritten only when the requested ending differs from "\n", so a
    // "\r\n" caller gets "\r\n" throughout.
    if (end != QLatin1String("\n")) line.replace(QLatin1Char('\n'), end);
    out += line + end;
  }
  return out.toStdString();
}

QString exportText(const QVector<QStringList>& texts, const QVector<int>& selected, const char* lineEnd) {
  const QString crlf = QStringLiteral("\r\n");
  auto body = [&](int index) {
    QString s = texts.value(index).join(QString());
    if (QLatin1String(lineEnd) != QLatin1String("\n"))
      s.replace(QLatin1Char('\n'), QString::fromLatin1(lineEnd));
    return s;
  };
  // QVector::value yields an empty list for an index that is out of range, so a selected channel
  // with no stored text produces just its heading.
  QString out = QStringLiteral("无通道:") + crlf + body(0);
  for (int n : selected) out += crlf + QStringLiteral("通道%1:").arg(n) + crlf + body(n + 1);
  return out;
}

bool fillWorkbook(tarnvel::xls::Workbook& book, const QVector<QVector<double>>& numbers,
                  const QVector<int>& selected, QString* error, const ExactIntegers* exact) {
  QVector<int> columns{0};  // list indices, column by column
  for (int n : selected) columns << n + 1;
  int longest = 0;
  for (int index : columns) longest = std::max(longest, numbers.value(index).size());
  // The count is longest / kRowsPerSheet + 1, so a column exactly kRowsPerSheet long still gets
  // two sheets, and the second holds only headers.
  const int sheets = longest / kRowsPerSheet + 1;
  auto fail = [&](const tarnvel::xls::Sheet& sheet) {
    if (error) *error = sheet.error();
    return false;
  };
  // Every sheet is added and given headers before any data is written, so book.sheet(k /
  // kRowsPerSheet) below finds each sheet already present.
  for (int s = 0; s < sheets; ++s) {
    tarnvel::xls::Sheet& sheet = book.addSheet(QStringLiteral("sheet%1").arg(s));
    if (!sheet.setText(0, 0, QStringLiteral("无通道"))) return fail(sheet);
    for (int c = 1; c < columns.size(); ++c) {
      if (!sheet.setText(0, c, QStringLiteral("通道%1").arg(columns[c] - 1))) return fail(sheet);
    }
  }
  for (int c = 0; c < columns.size(); ++c) {
    const QVector<double> list = numbers.value(columns[c]);
    const QHash<int, qint64> wide = exact ? exact->value(columns[c]) : QHash<int, qint64>();
    for (int k = 0; k < list.size(); ++k) {
      tarnvel::xls::Sheet& sheet = book.sheet(k / kRowsPerSheet);
      const auto found = wide.find(k);
      // Value k goes to sheet k / kRowsPerSheet, row k % kRowsPerSheet + 1, because row 0 holds
      // the headers. A value with an entry in exact is written from that integer instead of the
      // double.
      const bool ok = found == wide.end() ? sheet.setNumber(k % kRowsPerSheet + 1, c, list[k])
                                          : sheet.setInteger(k % kRowsPerSheet + 1, c, *found);
      // The first failed cell stops the export and, when error is given, passes that sheet's error
      // text out.
      if (!ok) return fail(sheet);
    }
  }
  return true;
}

}  // namespace tarnvel::swd
