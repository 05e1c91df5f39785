#include "ui/art.h"

#include <QColor>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QStringView>
#include <QXmlStreamReader>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <utility>

namespace bildreigen {

namespace {

// Numbers as SVG writes them in lists: separated by blanks and/or one comma, or by nothing where
// the next one starts with a sign or a second decimal point ("1-2", "0.5.5").
class Numbers {
public:
    explicit Numbers(QStringView text) : m_text(text) {}

    // The next number, or nothing (at the end, or where something else stands).
    std::optional<double> next() {
        skipSeparators();
        const qsizetype start = m_at;
        if (m_at < m_text.size() && (m_text[m_at] == u'+' || m_text[m_at] == u'-'))
            ++m_at;
        bool digits = false;
        while (m_at < m_text.size() && m_text[m_at].isDigit()) {
            ++m_at;
            digits = true;
        }
        if (m_at < m_text.size() && m_text[m_at] == u'.') {
            ++m_at;
            while (m_at < m_text.size() && m_text[m_at].isDigit()) {
                ++m_at;
                digits = true;
            }
        }
        if (!digits) {
            m_at = start;
            return std::nullopt;
        }
        if (m_at < m_text.size() && (m_text[m_at] == u'e' || m_text[m_at] == u'E')) {
            qsizetype exponent = m_at + 1;
            if (exponent < m_text.size() && (m_text[exponent] == u'+' || m_text[exponent] == u'-'))
                ++exponent;
            if (exponent < m_text.size() && m_text[exponent].isDigit()) {
                m_at = exponent;
                while (m_at < m_text.size() && m_text[m_at].isDigit())
                    ++m_at;
            }
        }
        bool ok = false;
        const double value = m_text.mid(start, m_at - start).toDouble(&ok);
        if (!ok || !std::isfinite(value)) {
            m_at = start;
            return std::nullopt;
        }
        return value;
    }

    // Whether a number follows (without taking it).
    bool hasNumber() {
        const qsizetype at = m_at;
        const bool has = next().has_value();
        m_at = at;
        return has;
    }

    // The next letter (a path command), or nothing.
    std::optional<QChar> letter() {
        skipBlanks();
        if (m_at < m_text.size() && m_text[m_at].isLetter())
            return m_text[m_at++];
        return std::nullopt;
    }

    bool atEnd() {
        skipSeparators();
        return m_at >= m_text.size();
    }

private:
    void skipBlanks() {
        while (m_at < m_text.size() && m_text[m_at].isSpace())
            ++m_at;
    }
    void skipSeparators() {
        skipBlanks();
        if (m_at < m_text.size() && m_text[m_at] == u',') {
            ++m_at;
            skipBlanks();
        }
    }

    QStringView m_text;
    qsizetype m_at = 0;
};

// Exactly `count` numbers, or nothing.
std::optional<std::vector<double>> take(Numbers& numbers, int count) {
    std::vector<double> values;
    for (int i = 0; i < count; ++i) {
        const std::optional<double> value = numbers.next();
        if (!value)
            return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

std::optional<double> number(QStringView text) {
    Numbers numbers(text.endsWith(u"px") ? text.chopped(2) : text);
    const std::optional<double> value = numbers.next();
    return value && numbers.atEnd() ? value : std::nullopt;
}

// A path's data ("d"): nothing when it uses a command this reader does not know (arcs).
std::optional<QPainterPath> pathData(QStringView text) {
    QPainterPath path;
    Numbers numbers(text);
    QPointF current, start, lastControl;
    QChar command, previous;
    while (!numbers.atEnd()) {
        if (const std::optional<QChar> letter = numbers.letter())
            command = *letter;
        else if (command.isNull() || !numbers.hasNumber())
            return std::nullopt;
        const bool relative = command.isLower();
        const QPointF origin = relative ? current : QPointF();
        const auto point = [&](double x, double y) { return origin + QPointF(x, y); };
        // A smooth curve's first control point: the previous one mirrored, when the command before
        // was a curve of the same kind (one of `kinds`), else the current point.
        const auto mirrored = [&](QStringView kinds) {
            return kinds.contains(previous) ? 2 * current - lastControl : current;
        };
        const char c = char(command.toUpper().toLatin1());
        std::optional<std::vector<double>> v;
        switch (c) {
        case 'M':
            if (!(v = take(numbers, 2)))
                return std::nullopt;
            current = start = point((*v)[0], (*v)[1]);
            path.moveTo(current);
            command = relative ? QChar(u'l') : QChar(u'L'); // further pairs draw lines
            previous = QChar(u'M');
            continue;
        case 'L':
            if (!(v = take(numbers, 2)))
                return std::nullopt;
            current = point((*v)[0], (*v)[1]);
            path.lineTo(current);
            break;
        case 'H':
            if (!(v = take(numbers, 1)))
                return std::nullopt;
            current = QPointF(relative ? current.x() + (*v)[0] : (*v)[0], current.y());
            path.lineTo(current);
            break;
        case 'V':
            if (!(v = take(numbers, 1)))
                return std::nullopt;
            current = QPointF(current.x(), relative ? current.y() + (*v)[0] : (*v)[0]);
            path.lineTo(current);
            break;
        case 'C':
        case 'S': {
            const bool smooth = c == 'S';
            if (!(v = take(numbers, smooth ? 4 : 6)))
                return std::nullopt;
            const QPointF first = smooth ? mirrored(u"CcSs") : point((*v)[0], (*v)[1]);
            const int i = smooth ? 0 : 2;
            lastControl = point((*v)[size_t(i)], (*v)[size_t(i) + 1]);
            current = point((*v)[size_t(i) + 2], (*v)[size_t(i) + 3]);
            path.cubicTo(first, lastControl, current);
            break;
        }
        case 'Q':
        case 'T': {
            const bool smooth = c == 'T';
            if (!(v = take(numbers, smooth ? 2 : 4)))
                return std::nullopt;
            lastControl = smooth ? mirrored(u"QqTt") : point((*v)[0], (*v)[1]);
            current = smooth ? point((*v)[0], (*v)[1]) : point((*v)[2], (*v)[3]);
            path.quadTo(lastControl, current);
            break;
        }
        case 'Z':
            path.closeSubpath();
            current = start;
            command = QChar(); // a number right after Z is an error
            previous = QChar(u'Z');
            continue;
        default:
            return std::nullopt;
        }
        previous = command;
    }
    return path;
}

// A transform list ("rotate(-8 16 13) translate(2)"); nothing where it holds anything else.
std::optional<QTransform> transformList(QStringView text) {
    QTransform result;
    QStringView rest = text.trimmed();
    while (!rest.isEmpty()) {
        const qsizetype open = rest.indexOf(u'(');
        const qsizetype close = rest.indexOf(u')');
        if (open < 0 || close < open)
            return std::nullopt;
        const QStringView name = rest.left(open).trimmed();
        Numbers numbers(rest.mid(open + 1, close - open - 1));
        std::vector<double> v;
        while (const std::optional<double> value = numbers.next())
            v.push_back(*value);
        if (!numbers.atEnd())
            return std::nullopt;
        QTransform step;
        if (name == u"matrix" && v.size() == 6) {
            step = QTransform(v[0], v[1], v[2], v[3], v[4], v[5]);
        } else if (name == u"translate" && (v.size() == 1 || v.size() == 2)) {
            step.translate(v[0], v.size() == 2 ? v[1] : 0);
        } else if (name == u"scale" && (v.size() == 1 || v.size() == 2)) {
            step.scale(v[0], v.size() == 2 ? v[1] : v[0]);
        } else if (name == u"rotate" && (v.size() == 1 || v.size() == 3)) {
            const QPointF centre = v.size() == 3 ? QPointF(v[1], v[2]) : QPointF();
            step.translate(centre.x(), centre.y());
            step.rotate(v[0]);
            step.translate(-centre.x(), -centre.y());
        } else {
            return std::nullopt;
        }
        // The functions apply right to left: the last one first.
        result = step * result;
        rest = rest.mid(close + 1).trimmed();
        if (rest.startsWith(u','))
            rest = rest.mid(1).trimmed();
    }
    return result;
}

// What an element passes on to the shapes in it.
struct Style {
    std::optional<QColor> fill = QColor(Qt::black); // nothing: "none"
    std::optional<QColor> stroke;
    double fillOpacity = 1;
    double strokeOpacity = 1;
    double strokeWidth = 1;
    Qt::PenCapStyle cap = Qt::FlatCap;
    Qt::PenJoinStyle join = Qt::SvgMiterJoin;
    Qt::FillRule fillRule = Qt::WindingFill;
    QTransform transform;
};

std::optional<std::optional<QColor>> paint(QStringView text) {
    if (text == u"none")
        return std::optional<QColor>();
    const QColor colour = QColor::fromString(text);
    if (!colour.isValid())
        return std::nullopt;
    return std::optional<QColor>(colour);
}

std::optional<double> opacity(QStringView text) {
    const std::optional<double> value = number(text);
    return value ? std::optional<double>(std::clamp(*value, 0.0, 1.0)) : std::nullopt;
}

// Sets `to` to the value that `text` names among `names`; false when it names none.
template <typename T>
bool keyword(QStringView text, std::initializer_list<std::pair<const char16_t*, T>> names, T& to) {
    for (const auto& [name, value] : names)
        if (text == name) {
            to = value;
            return true;
        }
    return false;
}

// Applies one presentation attribute; false where the name or its value is not understood.
bool applyStyle(Style& style, QStringView name, QStringView value) {
    if (name == u"fill") {
        const auto colour = paint(value);
        return colour ? (style.fill = *colour, true) : false;
    }
    if (name == u"stroke") {
        const auto colour = paint(value);
        return colour ? (style.stroke = *colour, true) : false;
    }
    if (name == u"fill-opacity" || name == u"stroke-opacity") {
        const std::optional<double> v = opacity(value);
        if (!v)
            return false;
        (name == u"fill-opacity" ? style.fillOpacity : style.strokeOpacity) = *v;
        return true;
    }
    if (name == u"stroke-width") {
        const std::optional<double> v = number(value);
        return v && *v >= 0 ? (style.strokeWidth = *v, true) : false;
    }
    if (name == u"stroke-linecap")
        return keyword(value, {{u"butt", Qt::FlatCap}, {u"round", Qt::RoundCap}, {u"square", Qt::SquareCap}},
                       style.cap);
    if (name == u"stroke-linejoin")
        return keyword(value, {{u"miter", Qt::SvgMiterJoin}, {u"round", Qt::RoundJoin}, {u"bevel", Qt::BevelJoin}},
                       style.join);
    if (name == u"fill-rule")
        return keyword(value, {{u"nonzero", Qt::WindingFill}, {u"evenodd", Qt::OddEvenFill}}, style.fillRule);
    if (name == u"transform") {
        const std::optional<QTransform> t = transformList(value);
        return t ? (style.transform = *t * style.transform, true) : false;
    }
    return name == u"id" || name == u"version";
}

QPointF pointsAt(const std::vector<double>& v, size_t i) {
    return QPointF(v[i], v[i + 1]);
}

// The outline an element draws, from its geometry attributes (`geometry`, by name); nothing when
// one is missing or malformed. An empty path draws nothing, as a zero-sized shape draws nothing.
std::optional<QPainterPath> outline(QStringView element, const QHash<QString, QString>& geometry) {
    const auto get = [&](const char* name, double fallback) -> std::optional<double> {
        const auto it = geometry.constFind(QLatin1String(name));
        return it == geometry.cend() ? std::optional<double>(fallback) : number(*it);
    };
    QPainterPath path;
    if (element == u"rect") {
        const auto x = get("x", 0), y = get("y", 0), w = get("width", 0), h = get("height", 0);
        const auto rx = get("rx", -1), ry = get("ry", -1);
        if (!x || !y || !w || !h || !rx || !ry || *w < 0 || *h < 0)
            return std::nullopt;
        if (*w == 0 || *h == 0)
            return path;
        // One radius given stands for both; each is at most half its side.
        const double rxUsed = std::min(*rx >= 0 ? *rx : std::max(*ry, 0.0), *w / 2);
        const double ryUsed = std::min(*ry >= 0 ? *ry : std::max(*rx, 0.0), *h / 2);
        if (rxUsed > 0 && ryUsed > 0)
            path.addRoundedRect(QRectF(*x, *y, *w, *h), rxUsed, ryUsed);
        else
            path.addRect(QRectF(*x, *y, *w, *h));
        return path;
    }
    if (element == u"circle" || element == u"ellipse") {
        const bool circle = element == u"circle";
        const auto cx = get("cx", 0), cy = get("cy", 0);
        const auto rx = get(circle ? "r" : "rx", 0), ry = get(circle ? "r" : "ry", 0);
        if (!cx || !cy || !rx || !ry || *rx < 0 || *ry < 0)
            return std::nullopt;
        if (*rx > 0 && *ry > 0)
            path.addEllipse(QPointF(*cx, *cy), *rx, *ry);
        return path;
    }
    if (element == u"line") {
        const auto x1 = get("x1", 0), y1 = get("y1", 0), x2 = get("x2", 0), y2 = get("y2", 0);
        if (!x1 || !y1 || !x2 || !y2)
            return std::nullopt;
        path.moveTo(*x1, *y1);
        path.lineTo(*x2, *y2);
        return path;
    }
    if (element == u"polygon" || element == u"polyline") {
        Numbers numbers(geometry.value(QStringLiteral("points")));
        std::vector<double> v;
        while (const std::optional<double> value = numbers.next())
            v.push_back(*value);
        if (!numbers.atEnd() || v.size() % 2 != 0)
            return std::nullopt;
        for (size_t i = 0; i + 1 < v.size(); i += 2)
            i == 0 ? path.moveTo(pointsAt(v, i)) : path.lineTo(pointsAt(v, i));
        if (element == u"polygon" && !v.empty())
            path.closeSubpath();
        return path;
    }
    if (element == u"path")
        return pathData(geometry.value(QStringLiteral("d")));
    return std::nullopt;
}

bool isShape(QStringView element) {
    for (const char16_t* shape : {u"rect", u"circle", u"ellipse", u"line", u"polygon", u"polyline", u"path"})
        if (element == shape)
            return true;
    return false;
}

// Whether `attribute` is part of a shape element's geometry (the rest is presentation).
bool isGeometry(QStringView element, QStringView attribute) {
    const auto among = [&](std::initializer_list<const char16_t*> names) {
        for (const char16_t* name : names)
            if (attribute == name)
                return true;
        return false;
    };
    if (element == u"rect")
        return among({u"x", u"y", u"width", u"height", u"rx", u"ry"});
    if (element == u"circle")
        return among({u"cx", u"cy", u"r"});
    if (element == u"ellipse")
        return among({u"cx", u"cy", u"rx", u"ry"});
    if (element == u"line")
        return among({u"x1", u"y1", u"x2", u"y2"});
    if (element == u"polygon" || element == u"polyline")
        return among({u"points"});
    if (element == u"path")
        return among({u"d"});
    return false;
}

} // namespace

Art::Art(const QString& fileName) {
    QFile file(fileName);
    if (file.open(QIODevice::ReadOnly))
        m_valid = parse(file.readAll());
    if (!m_valid) {
        m_shapes.clear();
        m_size = QSize();
        m_viewBox = QRectF();
    }
}

bool Art::parse(const QByteArray& text) {
    QXmlStreamReader xml(text);
    std::vector<Style> styles;
    bool inShape = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::Comment:
            break;
        case QXmlStreamReader::Characters:
            if (!xml.isWhitespace())
                return false;
            break;
        case QXmlStreamReader::StartElement: {
            const QStringView name = xml.name();
            const bool root = styles.empty();
            if (inShape || root != (name == u"svg"))
                return false; // the root is <svg>, and only there; shapes hold nothing
            Style style = root ? Style() : styles.back();
            QHash<QString, QString> geometry;
            const bool shape = isShape(name);
            if (!root && !shape && name != u"g")
                return false;
            for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                const QString attributeName = attribute.qualifiedName().toString();
                if (root && (attributeName == u"width" || attributeName == u"height" || attributeName == u"viewBox")) {
                    geometry.insert(attributeName, attribute.value().toString());
                    continue;
                }
                if (shape && isGeometry(name, attributeName)) {
                    geometry.insert(attributeName, attribute.value().toString());
                    continue;
                }
                if (!applyStyle(style, attributeName, attribute.value()))
                    return false;
            }
            if (root) {
                std::vector<double> box;
                if (geometry.contains(QStringLiteral("viewBox"))) {
                    Numbers numbers(geometry.value(QStringLiteral("viewBox")));
                    while (const std::optional<double> value = numbers.next())
                        box.push_back(*value);
                    if (!numbers.atEnd() || box.size() != 4 || box[2] <= 0 || box[3] <= 0)
                        return false;
                }
                // The declared size; the view box's where none is declared.
                double width = box.empty() ? 0 : box[2];
                double height = box.empty() ? 0 : box[3];
                for (auto [key, side] : {std::pair{u"width", &width}, {u"height", &height}}) {
                    const QString declared = geometry.value(QString::fromUtf16(key));
                    if (declared.isEmpty())
                        continue;
                    const std::optional<double> value = number(declared);
                    if (!value)
                        return false;
                    *side = *value;
                }
                if (!(width > 0 && height > 0))
                    return false;
                m_size = QSize(qRound(width), qRound(height));
                m_viewBox = box.empty() ? QRectF(0, 0, width, height) : QRectF(box[0], box[1], box[2], box[3]);
            }
            if (shape) {
                std::optional<QPainterPath> path = outline(name, geometry);
                if (!path)
                    return false;
                path->setFillRule(style.fillRule);
                Shape drawn{*path, style.transform, Qt::NoBrush, Qt::NoPen};
                if (style.fill) {
                    QColor colour = *style.fill;
                    colour.setAlphaF(float(colour.alphaF() * style.fillOpacity));
                    drawn.fill = colour;
                }
                if (style.stroke && style.strokeWidth > 0) {
                    QColor colour = *style.stroke;
                    colour.setAlphaF(float(colour.alphaF() * style.strokeOpacity));
                    drawn.stroke = QPen(colour, style.strokeWidth, Qt::SolidLine, style.cap, style.join);
                    drawn.stroke.setMiterLimit(4); // SVG's default
                }
                m_shapes.push_back(std::move(drawn));
                inShape = true;
            }
            styles.push_back(style);
            break;
        }
        case QXmlStreamReader::EndElement:
            styles.pop_back();
            inShape = false;
            break;
        default:
            return false; // processing instructions, DTDs, entity references
        }
    }
    return !xml.hasError() && !m_size.isEmpty();
}

void Art::render(QPainter* painter, const QRectF& bounds) const {
    if (!m_valid || bounds.isEmpty())
        return;
    painter->save();
    const QTransform outer = painter->transform();
    QTransform box;
    box.translate(bounds.x(), bounds.y());
    box.scale(bounds.width() / m_viewBox.width(), bounds.height() / m_viewBox.height());
    box.translate(-m_viewBox.x(), -m_viewBox.y());
    for (const Shape& shape : m_shapes) {
        painter->setTransform(shape.transform * box * outer);
        painter->setBrush(shape.fill);
        painter->setPen(shape.stroke);
        painter->drawPath(shape.path);
    }
    painter->restore();
}

} // namespace bildreigen
