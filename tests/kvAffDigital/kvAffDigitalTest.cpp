// The display as it appears on its window: what the screen shows at its place, cell by cell,
// against the glyphs of the digit strip, and the text it gives for it; its repaint and resize
// behaviour; its properties; and construction without a readable strip.
#include "kvAffDigital.h"

#include <QMetaEnum>
#include <QMetaProperty>
#include <QResource>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

static void RegisterDigits() { Q_INIT_RESOURCE(digits); }
static void UnregisterDigits() { Q_CLEANUP_RESOURCE(digits); }

namespace {

constexpr int CellWidth = 60;
constexpr int CellHeight = 99;
constexpr int WaitMs = 5000;
// Stands for the instrument picture the display is laid over.
const QColor Picture(255, 0, 255);

// The strip's glyph of a character: the minus sign is glyph 0, the blank 1, digit d is 11 - d.
QImage Glyph(char character)
{
    static const QImage strip = QImage(QStringLiteral(":/DIGITS")).convertToFormat(QImage::Format_RGB32);
    const int index = character == '-' ? 0 : character == ' ' ? 1 : 11 - (character - '0');
    return strip.copy(0, index * CellHeight, CellWidth, CellHeight);
}

QImage PictureCell()
{
    QImage cell(CellWidth, CellHeight, QImage::Format_RGB32);
    cell.fill(Picture);
    return cell;
}

// Counts the paints the display receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

class DisplayOnPicture : public ::testing::Test {
protected:
    static constexpr QPoint Place{20, 20};

    static void SetUpTestSuite() { RegisterDigits(); }

    void SetUp() override
    {
        picture.setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, Picture);
        picture.setPalette(palette);
        picture.resize(3200, 400);  // room for the widest display, 51 cells and one more
        display = new TkvAffDigital(&picture);
        display->move(Place);
        display->installEventFilter(&counter);
        picture.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&picture));
    }

    // What the screen shows from `origin` on: the glyphs of `cells`, then untouched picture
    // for one cell more, where a cell drawn beyond the display's width would land.
    ::testing::AssertionResult ScreenShows(QPoint origin, const std::string& cells) const
    {
        const int count = static_cast<int>(cells.size());
        const QImage screen = picture.screen()
                                  ->grabWindow(picture.winId(), origin.x(), origin.y(), (count + 1) * CellWidth, CellHeight)
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        for (int i = 0; i < count; ++i)
            if (screen.copy(i * CellWidth, 0, CellWidth, CellHeight) != Glyph(cells[i]))
                return ::testing::AssertionFailure() << "cell " << i << " is not '" << cells[i] << "'";
        if (screen.copy(count * CellWidth, 0, CellWidth, CellHeight) != PictureCell())
            return ::testing::AssertionFailure() << "the picture is covered after cell " << count;
        return ::testing::AssertionSuccess() << "shows '" << cells << "'";
    }

    // Waits, boundedly, for the ordinary paint cycle to show the display at `size`; the checks
    // that follow tell what is wrong when it does not.
    void WaitUntilShown(QSize size, const std::string& cells)
    {
        static_cast<void>(QTest::qWaitFor([&] { return display->size() == size && ScreenShows(display->pos(), cells); }, WaitMs));
    }

    QWidget picture;
    TkvAffDigital* display = nullptr;
    PaintCounter counter;
};

struct ShownCase {
    const char* name;
    void (*apply)(TkvAffDigital&);
    std::string cells;  // the characters shown, left to right
};

std::ostream& operator<<(std::ostream& out, const ShownCase& c) { return out << c.name; }

class DisplayShows : public DisplayOnPicture, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(DisplayShows, ItsValueCellByCellSizedToItsCellsAndTellsWhatItShows)
{
    const ShownCase& c = GetParam();
    c.apply(*display);
    const QSize size(static_cast<int>(c.cells.size()) * CellWidth, CellHeight);
    WaitUntilShown(size, c.cells);
    EXPECT_EQ(display->geometry(), QRect(Place, size));
    EXPECT_TRUE(ScreenShows(Place, c.cells));
    // The text that readers of the screen are given is the screen's.
    char shown[TkvAffDigital::MaxCells + 1];
    display->ShownText(shown);
    EXPECT_EQ(shown, c.cells);
}

void Cells(TkvAffDigital& d, int32_t count, int32_t value, bool zeros, TkvAffDigital::cdr alignment)
{
    d.SetNbChiffres(count);
    d.SetAffZeros(zeros);
    d.SetCadrage(alignment);
    d.SetValeur(value);
}
using enum TkvAffDigital::cdr;

INSTANTIATE_TEST_SUITE_P(
    Formats, DisplayShows,
    ::testing::Values(
        ShownCase{"FreshControl", [](TkvAffDigital&) {}, " -123"},
        ShownCase{"MainWindowStart", [](TkvAffDigital& d) { Cells(d, 3, 888, false, cDroite); }, "888"},
        ShownCase{"FiveRight", [](TkvAffDigital& d) { Cells(d, 3, 5, false, cDroite); }, "  5"},
        ShownCase{"FiveRightZeros", [](TkvAffDigital& d) { Cells(d, 3, 5, true, cDroite); }, "005"},
        ShownCase{"FiveLeft", [](TkvAffDigital& d) { Cells(d, 3, 5, false, cGauche); }, "5  "},
        ShownCase{"FiveLeftZerosIgnored", [](TkvAffDigital& d) { Cells(d, 3, 5, true, cGauche); }, "5  "},
        ShownCase{"MinusFiveRight", [](TkvAffDigital& d) { Cells(d, 3, -5, false, cDroite); }, " -5"},
        ShownCase{"MinusFiveRightZerosAfterSign", [](TkvAffDigital& d) { Cells(d, 3, -5, true, cDroite); }, "-05"},
        ShownCase{"MinusFiveLeft", [](TkvAffDigital& d) { Cells(d, 3, -5, false, cGauche); }, "-5 "},
        ShownCase{"MinusFiveLeftZerosIgnored", [](TkvAffDigital& d) { Cells(d, 3, -5, true, cGauche); }, "-5 "},
        ShownCase{"AnyAlignmentButLeftIsRight",
                  [](TkvAffDigital& d) {
                      Cells(d, 3, 5, false, cDroite);
                      d.setProperty("Cadrage", 7);
                  },
                  "  5"},
        ShownCase{"TooLongKeepsLeftmostCells", [](TkvAffDigital& d) { Cells(d, 3, 1234, false, cDroite); }, "123"},
        ShownCase{"TooLongNegative", [](TkvAffDigital& d) { Cells(d, 3, -123, false, cDroite); }, "-12"},
        ShownCase{"OneCellZero", [](TkvAffDigital& d) { Cells(d, 1, 0, false, cDroite); }, "0"},
        ShownCase{"NoCellsDrawNothing", [](TkvAffDigital& d) { d.SetNbChiffres(0); }, ""},
        ShownCase{"NegativeCountDrawsNothing", [](TkvAffDigital& d) { d.SetNbChiffres(-4); }, ""},
        ShownCase{"SmallestCountDrawsNothing", [](TkvAffDigital& d) { d.SetNbChiffres(INT32_MIN); }, ""},
        ShownCase{"CountAboveLimitShowsLimit", [](TkvAffDigital& d) { d.SetNbChiffres(52); },
                  std::string(47, ' ') + "-123"},
        ShownCase{"LargestCountShowsLimit", [](TkvAffDigital& d) { d.SetNbChiffres(INT32_MAX); },
                  std::string(47, ' ') + "-123"},
        ShownCase{"IncWrapsToSmallest",
                  [](TkvAffDigital& d) {
                      Cells(d, 11, INT32_MAX, false, cDroite);
                      d.Inc();
                  },
                  "-2147483648"},
        ShownCase{"DecWrapsToLargest",
                  [](TkvAffDigital& d) {
                      Cells(d, 11, INT32_MIN, false, cDroite);
                      d.Dec();
                  },
                  " 2147483647"},
        ShownCase{"IncWrapsInThreeCells",
                  [](TkvAffDigital& d) {
                      Cells(d, 3, INT32_MAX, false, cDroite);
                      d.Inc();
                  },
                  "-21"}),
    [](const ::testing::TestParamInfo<ShownCase>& info) { return std::string(info.param.name); });

struct WriteCase {
    const char* name;
    void (*write)(TkvAffDigital&);
    const char* cells;
};

std::ostream& operator<<(std::ostream& out, const WriteCase& c) { return out << c.name; }

class DisplayWrite : public DisplayOnPicture, public ::testing::WithParamInterface<WriteCase> {};

// The screen is read without running the event loop: the new value is there before the write
// returns.
TEST_P(DisplayWrite, RepaintsAtOnce)
{
    WaitUntilShown(QSize(300, 99), " -123");
    counter.paints = 0;
    GetParam().write(*display);
    EXPECT_EQ(counter.paints, 1);
    EXPECT_TRUE(ScreenShows(Place, GetParam().cells));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, DisplayWrite,
    ::testing::Values(WriteCase{"SameValueAgain", [](TkvAffDigital& d) { d.SetValeur(-123); }, " -123"},
                      WriteCase{"SetValeur", [](TkvAffDigital& d) { d.SetValeur(7); }, "    7"},
                      WriteCase{"SetAffZeros", [](TkvAffDigital& d) { d.SetAffZeros(true); }, "-0123"},
                      WriteCase{"SetCadrage", [](TkvAffDigital& d) { d.SetCadrage(cGauche); }, "-123 "},
                      WriteCase{"Inc", [](TkvAffDigital& d) { d.Inc(); }, " -122"},
                      WriteCase{"Dec", [](TkvAffDigital& d) { d.Dec(); }, " -124"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(DisplayOnPicture, SetNbChiffresResizesInPlaceAndLeavesTheRedrawToTheCycle)
{
    display->move(560, 255);
    WaitUntilShown(QSize(300, 99), " -123");
    counter.paints = 0;
    display->SetNbChiffres(4);
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(display->geometry(), QRect(560, 255, 240, 99));
    // The new area shows four cells and the fifth, left over, gives the picture back.
    WaitUntilShown(QSize(240, 99), "-123");
    EXPECT_TRUE(ScreenShows(QPoint(560, 255), "-123"));
}

TEST_F(DisplayOnPicture, PaintsOnItsParentWithNoWindowOrBackgroundOfItsOwn)
{
    // Sized before its first paint larger than its cells: the paint takes back the size and
    // everything outside the cells is picture again.
    display->setGeometry(QRect(Place, QSize(500, 200)));
    WaitUntilShown(QSize(300, 99), " -123");
    EXPECT_EQ(display->internalWinId(), 0u);
    const QImage screen = picture.screen()->grabWindow(picture.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QRect cells(Place, QSize(300, 99));
    for (int y = 0; y < 250; ++y)
        for (int x = 0; x < 600; ++x)
            if (!cells.contains(x, y))
                ASSERT_EQ(QColor(screen.pixel(x, y)), Picture) << "at " << x << "," << y;
}

TEST(DisplayProperties, FourDesignableStoredPropertiesWrittenThroughTheSetOperations)
{
    RegisterDigits();
    QWidget owner;
    TkvAffDigital display(&owner);
    const QMetaObject* meta = display.metaObject();
    for (const char* name : {"NbChiffres", "Valeur", "AffZeros", "Cadrage"}) {
        const QMetaProperty property = meta->property(meta->indexOfProperty(name));
        ASSERT_TRUE(property.isValid()) << name;
        EXPECT_TRUE(property.isDesignable() && property.isStored() && property.isWritable()) << name;
    }
    EXPECT_EQ(display.property("NbChiffres"), QVariant(5));
    EXPECT_EQ(display.property("Valeur"), QVariant(-123));
    EXPECT_EQ(display.property("AffZeros"), QVariant(false));
    EXPECT_EQ(display.property("Cadrage").value<TkvAffDigital::cdr>(), TkvAffDigital::cDroite);

    const QMetaEnum alignment = QMetaEnum::fromType<TkvAffDigital::cdr>();
    EXPECT_EQ(alignment.keyToValue("cDroite"), 0);
    EXPECT_EQ(alignment.keyToValue("cGauche"), 1);

    // A design's values go through the Set operations: the cell count resizes, and is kept
    // within the text's limit.
    ASSERT_TRUE(display.setProperty("NbChiffres", 3));
    EXPECT_EQ(display.size(), QSize(180, 99));
    ASSERT_TRUE(display.setProperty("NbChiffres", -1));
    EXPECT_EQ(display.property("NbChiffres"), QVariant(0));
    ASSERT_TRUE(display.setProperty("NbChiffres", 1000));
    EXPECT_EQ(display.property("NbChiffres"), QVariant(TkvAffDigital::MaxCells));
    ASSERT_TRUE(display.setProperty("Cadrage", QVariant::fromValue(TkvAffDigital::cGauche)));
    EXPECT_EQ(display.property("Cadrage").value<TkvAffDigital::cdr>(), TkvAffDigital::cGauche);
}

// While it lives, ":/DIGITS" is not the program's strip: absent, or `replacement` when given.
class StripReplaced {
public:
    explicit StripReplaced(const char* replacement = nullptr) : replacement(replacement)
    {
        UnregisterDigits();
        if (replacement != nullptr)
            EXPECT_TRUE(QResource::registerResource(QString::fromUtf8(replacement)));
    }
    ~StripReplaced()
    {
        if (replacement != nullptr)
            QResource::unregisterResource(QString::fromUtf8(replacement));
        RegisterDigits();
    }

private:
    const char* replacement;
};

void ExpectConstructionFails()
{
    QWidget owner;
    try {
        TkvAffDigital display(&owner);
        ADD_FAILURE() << "a display was made without its strip";
    } catch (const std::exception& error) {
        // ResourceError is a std::exception: the application's error display shows its text.
        EXPECT_NE(dynamic_cast<const ResourceError*>(&error), nullptr);
        EXPECT_STREQ(error.what(), "Ressource DIGITS introuvable ou illisible");
    }
    EXPECT_TRUE(owner.children().isEmpty()) << "a half-made display was left on its owner";
}

TEST(DisplayConstruction, FailsWithAMessageWhenTheStripIsMissing)
{
    // The display registers its strip on its first construction; make that one first.
    { TkvAffDigital first; }
    const StripReplaced missing;
    ASSERT_FALSE(QFile::exists(QStringLiteral(":/DIGITS")));
    ExpectConstructionFails();
}

TEST(DisplayConstruction, FailsWithAMessageWhenTheStripIsUnreadable)
{
    { TkvAffDigital first; }
    const StripReplaced unreadable(UNREADABLE_DIGITS_RCC);
    ASSERT_TRUE(QFile::exists(QStringLiteral(":/DIGITS")));
    ExpectConstructionFails();
}

}  // namespace
