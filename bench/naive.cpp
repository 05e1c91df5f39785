// The plain Qt program the viewer's launch is measured against: it reads a JPEG with QImageReader
// at an eighth of its size (libjpeg scales while decoding), then shows it fitted into a window at
// the given place; with --empty it shows an empty window there.
// Usage: bildreigen_naive X Y WIDTH HEIGHT (FILE | --empty)
#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 6)
        return 2;
    const QRect place(args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt());
    QLabel window;
    window.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (args[5] != QLatin1String("--empty")) {
        QImageReader reader(args[5]);
        reader.setScaledSize(reader.size() / 8);
        const QImage picture = reader.read();
        window.setPixmap(
            QPixmap::fromImage(picture.scaled(place.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    window.setGeometry(place);
    window.show();
    return QApplication::exec();
}
