// The built-in ring sound: the program's wave resource and its reading.
#include <QTest>

#include "desktop/ring_sound.h"

using namespace halvox::desktop;

class RingSoundTest : public QObject {
  Q_OBJECT
 private slots:
  void builtInToneIsTheExpectedWave() {
    const std::span<const uint8_t> image = ringToneImage();
    QCOMPARE(image.size(), size_t(33190));
    const WaveSound sound = parseWave(image);
    QCOMPARE(sound.sampleRate, 22050);
    QCOMPARE(sound.channels, 1);
    // 8-bit samples: one per data byte, about 1.5 s of them.
    QVERIFY(sound.samples.size() > 33000 && sound.samples.size() <= 33190 - 44);
    int16_t loudest = 0;
    for (int16_t s : sound.samples) loudest = std::max<int16_t>(loudest, int16_t(std::abs(s)));
    QVERIFY(loudest > 1000);  // not silence
  }

  void damagedImagesGiveNoSound() {
    std::vector<uint8_t> image(ringToneImage().begin(), ringToneImage().end());
    QVERIFY(parseWave(std::span(image).first(11)).samples.empty());
    std::vector<uint8_t> notWave = image;
    notWave[8] = 'X';
    QVERIFY(parseWave(notWave).samples.empty());
    std::vector<uint8_t> truncated(image.begin(), image.begin() + 60);  // data chunk cut short
    const WaveSound partial = parseWave(truncated);
    QVERIFY(partial.samples.size() <= 16);
  }
};

QTEST_GUILESS_MAIN(RingSoundTest)
#include "ring_sound_test.moc"
