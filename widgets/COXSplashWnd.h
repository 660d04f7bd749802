#pragma once
// A bitmap in a frameless top-most splash window, centred on the screen, optionally shaped
// to the bitmap's outline by a colour key, taken down after a time-out, a click or a key.
#include <QBasicTimer>
#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QWidget>

#include <cstdint>

class COXSplashWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr uint32_t kNoKey = 0xFFFFFFFF;         // rectangular window
    static constexpr uint32_t kKeyFromPoint = 0xFF000000;  // the key is the colour at the key point
    static constexpr uint32_t kInvalidColor = 0xFFFFFFFF;
    static constexpr int kDefaultTimeout = 750;

    COXSplashWnd();
    ~COXSplashWnd() override;

    // Colours are 0x00BBGGRR values. A resource is a bitmap file of the program's resources.
    virtual bool LoadBitmap(uint32_t identifier, uint32_t colourKey = kNoKey, const QPoint* keyPoint = nullptr,
                            uint8_t tolerance = 0);
    virtual bool LoadBitmap(const QString& name, uint32_t colourKey = kNoKey, const QPoint* keyPoint = nullptr,
                            uint8_t tolerance = 0);
    virtual bool LoadBitmapFile(const QString& path, uint32_t colourKey = kNoKey, const QPoint* keyPoint = nullptr,
                                uint8_t tolerance = 0);
    virtual bool Show(int timeout = kDefaultTimeout, QWidget* parent = nullptr, const QPoint* position = nullptr);
    virtual bool SetTimeout(int milliseconds);
    virtual bool BuildRegion();
    virtual bool IsTransparentPixel(int x, int y, bool outsideResult) const;
    bool SetRegion(const QRegion& region);

    static bool LoadGlobalBitmap(const QString& name, uint32_t colourKey = kNoKey, const QPoint* keyPoint = nullptr,
                                 uint8_t tolerance = 0);
    static bool LoadGlobalBitmapFile(const QString& path, uint32_t colourKey = kNoKey, const QPoint* keyPoint = nullptr,
                                     uint8_t tolerance = 0);
    static COXSplashWnd* global();
    static void EnableSplash(bool on);

    // The bitmap's colour at a point (0x00BBGGRR), kInvalidColor outside it.
    uint32_t pixelColor(int x, int y) const;
    QSize bitmapSize() const { return m_bitmap.size(); }
    QRegion region() const { return m_region; }
    int timeout() const { return m_timeout; }
    bool timerActive() const { return m_timer.isActive(); }
    bool isShown() const { return m_shown; }
    void TakeDown();

protected:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool loadImage(const QImage& image, uint32_t colourKey, const QPoint* keyPoint, uint8_t tolerance);

    int m_timeout = -1;
    bool m_deleteOnDestroy = false;
    QImage m_bitmap;
    QRegion m_region;
    uint32_t m_colourKey = kNoKey;
    uint8_t m_keyRed = 0, m_keyGreen = 0, m_keyBlue = 0, m_tolerance = 0;
    bool m_dismissOnInput = true;
    bool m_shown = false;
    QBasicTimer m_timer;  // timer 1: the time-out
};
