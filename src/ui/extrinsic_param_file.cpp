/*
 * Turns a map from sensor code to six pose values into XML text and back. Save builds the whole
 * document in memory with Document and writes it in one go; Load reads the whole file and hands
 * the bytes to Parse. Both directions pass through a six-float array whose index ties attribute
 * names to struct fields. No state is kept between calls, and a failure returns -1 with the reason
 * in the optional error string.
 */
#include "extrinsic_param_file.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>

namespace extrinsic_file {
namespace {
const char* const kRoot = "Tavik";
const char* const kDevice = "Device";
// Entry i names the value at index i in FromValues and ToValues, so a new order here has to be
// made in both of them as well.
const char* const kAttributes[kValueCount] = {"roll", "pitch", "yaw", "x", "y", "z"};

// Six significant digits hide the float's binary tail: 0.1f widens to 0.10000000149 and is written
// as 0.1, while 0.00001f becomes 1e-05. Digits past the sixth are lost in a save and load round
// trip.
QString epf_number(float value) { return QString::number(double(value), 'g', 6); }

void epf_set_error(QString* error, const QString& text) {
  if (error) *error = text;
}
}  // namespace

LidarExternalParam FromValues(const float values[kValueCount]) {
  LidarExternalParam p;
  p.roll = values[0];
  p.pitch = values[1];
  p.yaw = values[2];
  p.x = values[3];
  p.y = values[4];
  p.z = values[5];
  return p;
}

void ToValues(const LidarExternalParam& p, float values[kValueCount]) {
  const float v[kValueCount] = {p.roll, p.pitch, p.yaw, p.x, p.y, p.z};
  for (int i = 0; i < kValueCount; ++i) values[i] = v[i];
}

QByteArray Document(const QMap<QString, LidarExternalParam>& params) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QXmlStreamWriter writer(&buffer);
  writer.setAutoFormatting(true);
  writer.setAutoFormattingIndent(4);
  writer.writeStartDocument(QStringLiteral("1.0"));
  writer.writeStartElement(QString::fromLatin1(kRoot));
  for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
    float values[kValueCount];
    ToValues(it.value(), values);
    writer.writeStartElement(QString::fromLatin1(kDevice));
    for (int i = 0; i < kValueCount; ++i)
      writer.writeAttribute(QString::fromLatin1(kAttributes[i]), epf_number(values[i]));
    writer.writeCharacters(it.key());
    writer.writeEndElement();
  }
  writer.writeEndElement();
  writer.writeEndDocument();
  return bytes;
}

int Save(const QString& path, const QMap<QString, LidarExternalParam>& params, QString* error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    epf_set_error(error, file.errorString());
    return -1;
  }
  const QByteArray document = Document(params);
  // A short write counts as a failure too; cancelling makes QSaveFile drop its temporary data and
  // leave the old target alone.
  if (file.write(document) != document.size()) {
    epf_set_error(error, file.errorString());
    file.cancelWriting();
    return -1;
  }
  if (!file.commit()) {
    epf_set_error(error, file.errorString());
    return -1;
  }
  return 1;
}

int Load(const QString& path, QMap<QString, LidarExternalParam>& out, QString* error) {
  if (!path.contains(QStringLiteral(".xml"))) {
    epf_set_error(error, QStringLiteral("not an .xml file"));
    return -1;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    epf_set_error(error, file.errorString());
    return -1;
  }
  return Parse(file.readAll(), out, error);
}

int Parse(const QByteArray& content, QMap<QString, LidarExternalParam>& out, QString* error) {
  if (content.trimmed().isEmpty()) {
    epf_set_error(error, QStringLiteral("the file is empty"));
    return -1;
  }
  // Devices collect here and reach out only at the closing root tag, so a failure halfway leaves
  // the caller's map untouched.
  QMap<QString, LidarExternalParam> read;
  QXmlStreamReader reader(content);
  QString expected = QString::fromLatin1(kRoot);
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::EndElement) {
      // Device end tags are consumed by readElementText below, so this one is the root's. A root
      // without devices succeeds with an empty map.
      if (reader.name() == QLatin1String(kRoot)) {
        out = read;
        return 1;
      }
      continue;
    }
    if (token != QXmlStreamReader::StartElement) continue;
    if (reader.name() != expected) {
      epf_set_error(error, QStringLiteral("unexpected element <%1>").arg(reader.name().toString()));
      return -1;
    }
    if (expected == QLatin1String(kRoot)) {
      expected = QString::fromLatin1(kDevice);
      continue;
    }
    float values[kValueCount];
    const QXmlStreamAttributes attributes = reader.attributes();
    for (int i = 0; i < kValueCount; ++i) {
      const QString name = QString::fromLatin1(kAttributes[i]);
      if (!attributes.hasAttribute(name)) {
        epf_set_error(error, QStringLiteral("a device lacks the attribute \"%1\"").arg(name));
        return -1;
      }
      bool ok = false;
      values[i] = attributes.value(name).toFloat(&ok);
      // toFloat accepts the words nan and inf, so the finite check is needed besides ok.
      if (!ok || !std::isfinite(values[i])) {
        epf_set_error(error, QStringLiteral("\"%1\" is not a number").arg(attributes.value(name).toString()));
        return -1;
      }
    }
    // This call moves the reader to the device's end tag, so the attributes had to be read first.
    // A child element raises a reader error; the text becomes the key untrimmed.
    const QString code = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (reader.hasError()) break;
    read.insert(code, FromValues(values));
  }
  epf_set_error(error, reader.hasError() ? reader.errorString() : QStringLiteral("the document ends early"));
  return -1;
}

}  // namespace extrinsic_file
