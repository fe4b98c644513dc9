/*
 * Qt Test cases for the free numeric helpers: averages and sums, min/max, mean and variance,
 * medians, moving-window smoothing, vector scaling and float/double conversion, clamping, angle
 * wrapping, integer powers, and point midpoints and distances. Most cases read rows from a `_data`
 * slot and check the same row against each overload (QList or std::vector; double, float or int),
 * so the overloads have to agree. steppedAngle is a literal reference for limitAngle on ordinary
 * input. Edge rows cover empty input, NaN, infinities and int extremes.
 */
#include "foundation/numerichelpers.h"

#include <QTest>

#include <cmath>
#include <limits>

using Doubles = QList<double>;
using Ints = QList<int>;

static constexpr int kIntMax = std::numeric_limits<int>::max();
static constexpr int kIntMin = std::numeric_limits<int>::min();
// NaN compares unequal to everything, so NaN results are checked with std::isnan.
static const double kNaN = std::numeric_limits<double>::quiet_NaN();
static const double kInf = std::numeric_limits<double>::infinity();

// The stepping rule the angle helpers promise, written out literally (fine for small angles).
static double steppedAngle(double angle, double low, double high)
{
    // Example: (190, -180, 180) skips this loop, and the next one gives 190 - 360 = -170. For
    // (-10, 0, 100) this loop gives 350, then the next one gives -10; low is not checked again, so
    // with a range narrower than 360 the result can end below low. The loops run about |angle| /
    // 360 times.
    while (angle < low)
        angle += 360;
    while (angle > high)
        angle -= 360;
    return angle;
}

class TestNumericHelpers : public QObject
{
    Q_OBJECT

private slots:
    void averageInt_data();
    void averageInt();
    void averageFloatingPoint_data();
    void averageFloatingPoint();
    void minmax_data();
    void minmax();
    void minmaxOtherTypes();
    void meanVarianceDeviation();
    void median_data();
    void median();
    void medianWithNaNStaysInBounds();
    void medianParams_data();
    void medianParams();
    void smoothenVector_data();
    void smoothenVector();
    void smoothenIntWindowDoesNotOverflow();
    void multiplyAndConvert();
    void limit_data();
    void limit();
    void limitAngle_data();
    void limitAngle();
    void limitAngleMatchesSteppingForNormalAngles();
    void limitAngleTerminates_data();
    void limitAngleTerminates();
    void powerInt_data();
    void powerInt();
    void middlePoint_data();
    void middlePoint();
    void pointDistances_data();
    void pointDistances();
};

void TestNumericHelpers::averageInt_data()
{
    QTest::addColumn<Ints>("values");
    QTest::addColumn<int>("expected");
    // The int mean truncates toward zero: 1.5 gives 1. Three kIntMax values add up to more than
    // int holds, so that row passes only if the sum is formed in a wider type.
    QTest::newRow("1 and 2") << Ints {1, 2} << 1;
    QTest::newRow("empty") << Ints {} << 0;
    QTest::newRow("negative truncates toward zero") << Ints {-1, -2} << -1;
    // The sum was formed in int: two large values overflowed (undefined behaviour, in practice
    // a negative mean of positive numbers).
    QTest::newRow("large values") << Ints {kIntMax, kIntMax, kIntMax} << kIntMax;
    QTest::newRow("int extremes") << Ints {kIntMin, kIntMin} << kIntMin;
}

void TestNumericHelpers::averageInt()
{
    QFETCH(Ints, values);
    QFETCH(int, expected);
    QCOMPARE(average(values), expected);
}

void TestNumericHelpers::averageFloatingPoint_data()
{
    QTest::addColumn<Doubles>("values");
    QTest::addColumn<double>("expected");
    QTest::newRow("empty") << Doubles {} << 0.0;
    QTest::newRow("four values") << Doubles {1, 2, 3, 4} << 2.5;
    QTest::newRow("one value") << Doubles {-7.5} << -7.5;
}

void TestNumericHelpers::averageFloatingPoint()
{
    QFETCH(Doubles, values);
    QFETCH(double, expected);
    QCOMPARE(average(values), expected);
    QCOMPARE(average(std::vector<double>(values.cbegin(), values.cend())), expected);
    const QList<float> floats = convertVectorDoubleToFloat(values);
    // The expected double is cast to float, because the float overloads return float.
    QCOMPARE(average(floats), float(expected));
    QCOMPARE(average(std::vector<float>(floats.cbegin(), floats.cend())), float(expected));
    double total = 0;
    for (double v : values)
        total += v;
    // The reference total adds the values in the same order, so rounding matches exactly.
    QCOMPARE(sum(values), total);
}

void TestNumericHelpers::minmax_data()
{
    QTest::addColumn<Doubles>("values");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    // Empty input must leave both outputs alone, so the caller's -99 and 99 must survive.
    QTest::newRow("empty leaves caller's values") << Doubles {} << -99.0 << 99.0;
    QTest::newRow("mixed") << Doubles {3, -1, 8, 2} << -1.0 << 8.0;
    // Any comparison with NaN is false, so a NaN after the first element never replaces a bound.
    // For {3, NaN, 1, 5} the bounds start at 3, 1 lowers lo, and 5 raises hi.
    QTest::newRow("NaN inside never wins") << Doubles {3, kNaN, 1, 5} << 1.0 << 5.0;
}

void TestNumericHelpers::minmax()
{
    QFETCH(Doubles, values);
    QFETCH(double, min);
    QFETCH(double, max);
    // The test's own slot named minmax hides the free function, so the calls below use the global
    // scope operator.
    double lo = -99;
    double hi = 99;
    ::minmax(values, lo, hi);
    QCOMPARE(lo, min);
    QCOMPARE(hi, max);
    lo = -99;
    hi = 99;
    ::minmax(std::vector<double>(values.cbegin(), values.cend()), lo, hi);
    QCOMPARE(lo, min);
    QCOMPARE(hi, max);
}

void TestNumericHelpers::minmaxOtherTypes()
{
    int ilo = 0, ihi = 0;
    ::minmax(Ints {4, -2, 9}, ilo, ihi);
    QCOMPARE(ilo, -2);
    QCOMPARE(ihi, 9);
    ::minmax(std::vector<int> {5}, ilo, ihi);
    // One element sets both bounds, whatever they held before (-2 and 9 here).
    QCOMPARE(ilo, 5);
    QCOMPARE(ihi, 5);
    float flo = 0, fhi = 0;
    ::minmax(QList<float> {1.5f, -0.5f}, flo, fhi);
    QCOMPARE(flo, -0.5f);
    QCOMPARE(fhi, 1.5f);
    ::minmax(std::vector<float> {}, flo, fhi);
    // An empty std::vector leaves the float bounds as the QList call set them.
    QCOMPARE(flo, -0.5f);
    // A NaN first element is where both bounds start, and no comparison replaces it.
    double dlo = 0, dhi = 0;
    ::minmax(Doubles {kNaN, 1, 2}, dlo, dhi);
    QVERIFY(std::isnan(dlo) && std::isnan(dhi));
}

void TestNumericHelpers::meanVarianceDeviation()
{
    double mean = -1, variance = -1, deviation = -1;
    // Worked: the sum is 40, and 40 / 8 = 5. The squared deviations 9, 1, 1, 1, 0, 0, 4, 16 add up
    // to 32, and the expected 32 / 7 divides by n - 1, which makes this the sample variance.
    m_d_cko(Doubles {2, 4, 4, 4, 5, 5, 7, 9}, &mean, &variance, &deviation);
    QCOMPARE(mean, 5.0);
    QCOMPARE(variance, 32.0 / 7.0);
    QCOMPARE(deviation, std::sqrt(32.0 / 7.0));

    float fm = -1, fv = -1, fd = -1;
    m_d_cko(QList<float> {2, 4, 4, 4, 5, 5, 7, 9}, &fm, &fv, &fd);
    QCOMPARE(fm, 5.0f);
    QCOMPARE(fv, 32.0f / 7.0f);

    // Empty input gives zeros for all three outputs.
    m_d_cko(Doubles {}, &mean, &variance, &deviation);
    QCOMPARE(mean, 0.0);
    QCOMPARE(variance, 0.0);
    QCOMPARE(deviation, 0.0);

    // With one value there is no n - 1 spread; the mean is still set, and variance and deviation
    // come out NaN.
    m_d_cko(Doubles {3}, &mean, &variance, &deviation);
    QCOMPARE(mean, 3.0);
    QVERIFY(std::isnan(variance) && std::isnan(deviation));

    // Null output pointers are accepted for results the caller doesn't want.
    m_d_cko(Doubles {1, 3}, &mean, nullptr, nullptr); // only the mean is wanted
    QCOMPARE(mean, 2.0);
}

void TestNumericHelpers::median_data()
{
    QTest::addColumn<Doubles>("values");
    QTest::addColumn<double>("expected");
    // Sorted, {1, 2, 3} has middle 2; {1, 2, 3, 4} averages the middle pair 2 and 3 to 2.5.
    QTest::newRow("odd") << Doubles {3, 1, 2} << 2.0;
    QTest::newRow("even") << Doubles {4, 1, 3, 2} << 2.5;
    QTest::newRow("empty") << Doubles {} << 0.0;
    QTest::newRow("one") << Doubles {-4} << -4.0;
}

void TestNumericHelpers::median()
{
    QFETCH(Doubles, values);
    QFETCH(double, expected);
    // The copy checks that median sorts its own data and not the caller's list.
    const Doubles before = values;
    QCOMPARE(::median(values), expected);
    QCOMPARE(values, before); // the caller's list is not sorted
    QCOMPARE(::median(std::vector<double>(values.cbegin(), values.cend())), expected);
    const QList<float> floats = convertVectorDoubleToFloat(values);
    QCOMPARE(::median(floats), float(expected));
    QCOMPARE(::median(std::vector<float>(floats.cbegin(), floats.cend())), float(expected));
}

void TestNumericHelpers::medianWithNaNStaysInBounds()
{
    // NaN breaks the ordering std::sort relies on; with a plain "<" the sort may run past the
    // list's ends (AddressSanitizer reports it). NaN now sorts after every number.
    Doubles values;
    // 200 values, every third one NaN and the rest descending from 200. The result is not checked:
    // the case passes as long as sorting stays in bounds.
    for (int i = 0; i < 200; ++i)
        values.append(i % 3 == 0 ? kNaN : double(200 - i));
    const double result = ::median(values);
    Q_UNUSED(result);
    // NaN sorts last, giving {1, 2, 3, NaN, NaN}, and the middle index 2 holds 3.
    QCOMPARE(::median(Doubles {kNaN, 1, 2, 3, kNaN}), 3.0);
}

void TestNumericHelpers::medianParams_data()
{
    QTest::addColumn<Doubles>("values");
    QTest::addColumn<uint>("center");
    QTest::addColumn<uint>("halfWidth");
    QTest::addColumn<double>("expected");
    const Doubles five {9, 1, 5, 3, 7};
    // The window runs from center - halfWidth to center + halfWidth. The whole list sorts to {1,
    // 3, 5, 7, 9} with median 5. The inner window is indices 1..3, {1, 5, 3}, with median 3. A
    // half width of 0 at index 4 picks 7. Any window past either end gives 0.
    QTest::newRow("whole list") << five << 2u << 2u << 5.0;
    QTest::newRow("inner window") << five << 2u << 1u << 3.0;
    QTest::newRow("zero half width") << five << 4u << 0u << 7.0;
    QTest::newRow("starts before the list") << five << 1u << 2u << 0.0;
    QTest::newRow("ends after the list") << five << 3u << 2u << 0.0;
    QTest::newRow("half width larger than count") << five << 2u << 10u << 0.0;
    // Here center + 1 would wrap to 0 in 32-bit unsigned arithmetic; the expected 0.0 means the
    // window counts as out of range.
    QTest::newRow("center at the unsigned maximum") << five << 4294967295u << 1u << 0.0;
}

void TestNumericHelpers::medianParams()
{
    QFETCH(Doubles, values);
    QFETCH(uint, center);
    QFETCH(uint, halfWidth);
    QFETCH(double, expected);
    QCOMPARE(::medianParams(values, center, halfWidth), expected);
}

void TestNumericHelpers::smoothenVector_data()
{
    QTest::addColumn<Doubles>("values");
    QTest::addColumn<int>("window");
    QTest::addColumn<Doubles>("expected");
    QTest::addColumn<Ints>("expectedInt");
    const Doubles ramp {1, 2, 3, 4};
    // Window 2 over {1, 2, 3, 4}: (1+2)/2 = 1.5, 2.5, 3.5, and the last slot repeats 3.5. Window
    // 3: (1+2+3)/3 = 2, (2+3+4)/3 = 3, then 3 repeats. The int results truncate, so 1.5 becomes 1.
    // A window of count, 1 or less returns the input unchanged.
    QTest::newRow("window 2") << ramp << 2 << Doubles {1.5, 2.5, 3.5, 3.5} << Ints {1, 2, 3, 3};
    QTest::newRow("window 3") << ramp << 3 << Doubles {2, 3, 3, 3} << Ints {2, 3, 3, 3};
    QTest::newRow("window = count returns input") << ramp << 4 << ramp << Ints {1, 2, 3, 4};
    QTest::newRow("window 1 returns input") << ramp << 1 << ramp << Ints {1, 2, 3, 4};
    QTest::newRow("negative window returns input") << ramp << -3 << ramp << Ints {1, 2, 3, 4};
    QTest::newRow("empty") << Doubles {} << 2 << Doubles {} << Ints {};
}

void TestNumericHelpers::smoothenVector()
{
    QFETCH(Doubles, values);
    QFETCH(int, window);
    QFETCH(Doubles, expected);
    QFETCH(Ints, expectedInt);
    QCOMPARE(::smoothenVector(values, window), expected);
    QCOMPARE(::smoothenVector(convertVectorDoubleToFloat(values), window),
        convertVectorDoubleToFloat(expected));
    // The rows hold whole numbers, so int(v) is exact.
    Ints ints;
    for (double v : values)
        ints.append(int(v));
    QCOMPARE(::smoothenVector(ints, window), expectedInt);
}

// Averaging two kIntMax samples gives kIntMax only if the window sum is held in a wider type than
// int.
void TestNumericHelpers::smoothenIntWindowDoesNotOverflow()
{
    // The window sum of an int list was formed in int: two samples near the int maximum
    // overflowed it (undefined behaviour; in practice a negative mean).
    QCOMPARE(
        ::smoothenVector(Ints {kIntMax, kIntMax, kIntMax}, 2), (Ints {kIntMax, kIntMax, kIntMax}));
}

void TestNumericHelpers::multiplyAndConvert()
{
    // 37 elements: more than any block size, with a remainder.
    Doubles values;
    // The values start at -5 and step by 0.37, so there are negative, positive and non-integral
    // entries.
    for (int i = 0; i < 37; ++i)
        values.append(i * 0.37 - 5);
    const QList<float> floats = convertVectorDoubleToFloat(values);
    QCOMPARE(floats.size(), values.size());

    const Doubles scaled = multiplyVector(values, -2.5);
    QList<float> scaledInPlace = floats;
    multiplyVectorInplace(scaledInPlace, -2.5f);
    // The copying and in-place float versions must give the same bits, not just close values.
    QCOMPARE(multiplyVector(floats, -2.5f), scaledInPlace);
    Doubles doublesInPlace = values;
    multiplyVectorInplace(doublesInPlace, -2.5);
    QCOMPARE(doublesInPlace, scaled);
    for (int i = 0; i < values.size(); ++i) {
        QCOMPARE(scaled[i], values[i] * -2.5);
        QCOMPARE(scaledInPlace[i], floats[i] * -2.5f);
        // Each converted element must equal a plain float cast of its double.
        QCOMPARE(floats[i], float(values[i]));
    }
    QCOMPARE(convertVectorFloatToDouble(floats).size(), floats.size());
    QCOMPARE(convertVectorFloatToDouble(floats)[3], double(floats[3]));
    const std::vector<float> stdFloats
        = stdVectorDoubleToFloat(std::vector<double>(values.cbegin(), values.cend()));
    QCOMPARE(QList<float>(stdFloats.cbegin(), stdFloats.cend()), floats);
}

void TestNumericHelpers::limit_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("expected");
    QTest::newRow("above") << 5.0 << 0.0 << 3.0 << 3.0;
    QTest::newRow("below") << -1.0 << 0.0 << 3.0 << 0.0;
    QTest::newRow("inside") << 2.0 << 0.0 << 3.0 << 2.0;
    // These rows fit a check of value < min before value > max: 4 < 5 gives 5, while 9 is not
    // below 5 but exceeds 3, so it gives 3.
    QTest::newRow("min > max, below min") << 4.0 << 5.0 << 3.0 << 5.0;
    QTest::newRow("min > max, above both") << 9.0 << 5.0 << 3.0 << 3.0;
}

void TestNumericHelpers::limit()
{
    QFETCH(double, value);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, expected);
    QCOMPARE(::limit(value, min, max), expected);
    QCOMPARE(::cropToMinMax(value, min, max), expected);
    QCOMPARE(::limit(float(value), float(min), float(max)), float(expected));
    // Every row holds whole numbers, so the int casts lose nothing.
    QCOMPARE(::limit(int(value), int(min), int(max)), int(expected));
    QCOMPARE(::cropToMinMax(int(value), int(min), int(max)), int(expected));
}

void TestNumericHelpers::limitAngle_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("expected");
    // 190 - 360 = -170. -540 + 360 = -180, which is kept because low is inclusive. 540 - 360 =
    // 180, which is kept because high is inclusive.
    QTest::newRow("180: 190") << 190.0 << -180.0 << 180.0 << -170.0;
    QTest::newRow("180: -540") << -540.0 << -180.0 << 180.0 << -180.0;
    QTest::newRow("180: 540") << 540.0 << -180.0 << 180.0 << 180.0;
    QTest::newRow("180: 180 kept") << 180.0 << -180.0 << 180.0 << 180.0;
    // 720 - 360 = 360 is kept, so both ends of [0, 360] are reachable results.
    QTest::newRow("360: 720") << 720.0 << 0.0 << 360.0 << 360.0;
    QTest::newRow("360: -30") << -30.0 << 0.0 << 360.0 << 330.0;
    QTest::newRow("360: 0 kept") << 0.0 << 0.0 << 360.0 << 0.0;
    // 21 turns: -7200.5 + 7560 = 359.5.
    QTest::newRow("360: -7200.5") << -7200.5 << 0.0 << 360.0 << 359.5;
    QTest::newRow("narrow range ends below low") << -10.0 << 0.0 << 100.0 << -10.0;
    // 370 - 360 = 10 lands inside [0, 100]; compare the -10 row, which ends below low.
    QTest::newRow("narrow range, inside after one turn") << 370.0 << 0.0 << 100.0 << 10.0;
}

void TestNumericHelpers::limitAngle()
{
    QFETCH(double, angle);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, expected);
    QCOMPARE(::limitAngle(angle, low, high), expected);
    // The fixed-range helpers are checked only on rows whose bounds match their own range.
    if (low == -180 && high == 180)
        QCOMPARE(limitAngle180(angle), expected);
    if (low == 0 && high == 360)
        QCOMPARE(limitAngle360(angle), expected);
}

void TestNumericHelpers::limitAngleMatchesSteppingForNormalAngles()
{
    struct Range
    {
        double low, high;
    };
    // The ranges are the two standard ones, one narrower than 360 and one wider. Quarter steps are
    // exact in binary, so a lands exactly on bounds such as 180 and 360, with 16001 angles per
    // range.
    for (const Range r : {Range {-180, 180}, Range {0, 360}, Range {0, 100}, Range {-45, 400}}) {
        for (double a = -2000; a <= 2000; a += 0.25) {
            const double expected = steppedAngle(a, r.low, r.high);
            QCOMPARE(::limitAngle(a, r.low, r.high), expected);
        }
    }
    for (double a = -2000; a <= 2000; a += 0.25) {
        QCOMPARE(limitAngle180(a), steppedAngle(a, -180, 180));
        QCOMPARE(limitAngle360(a), steppedAngle(a, 0, 360));
    }
}

void TestNumericHelpers::limitAngleTerminates_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<bool>("nanExpected");
    // Infinite and NaN angles must give NaN in all three helpers, not hang or return a number.
    QTest::newRow("+inf") << kInf << true;
    QTest::newRow("-inf") << -kInf << true;
    QTest::newRow("NaN") << kNaN << true;
    QTest::newRow("1e300") << 1e300 << false;
    QTest::newRow("-1e300") << -1e300 << false;
    // 2^60 and the largest double are far beyond any sensible number of 360-degree steps. For the
    // largest double, adding 360 doesn't even change the value, so stepping alone can never reach
    // the range.
    QTest::newRow("2^60") << std::ldexp(1.0, 60) << false;
    QTest::newRow("max double") << std::numeric_limits<double>::max() << false;
}

void TestNumericHelpers::limitAngleTerminates()
{
    // Stepping by 360 never reaches the range for an infinite angle, and takes ages (or, once
    // adding 360 no longer changes the number, forever) for a huge one: the helpers hung.
    QFETCH(double, angle);
    QFETCH(bool, nanExpected);
    const double a180 = limitAngle180(angle);
    const double a360 = limitAngle360(angle);
    const double aRange = ::limitAngle(angle, 10, 20);
    if (nanExpected) {
        QVERIFY(std::isnan(a180) && std::isnan(a360) && std::isnan(aRange));
        return;
    }
    QVERIFY2(a180 >= -180 && a180 <= 180, qPrintable(QString::number(a180)));
    QVERIFY2(a360 >= 0 && a360 <= 360, qPrintable(QString::number(a360)));
    // A range of [10, 20] is narrower than 360, so the result may end one turn below low; -350 is
    // 10 - 360.
    QVERIFY(aRange > -350 && aRange <= 20);
    // Infinite bounds are refused the same way.
    QVERIFY(std::isnan(::limitAngle(angle, kInf, kInf)));
}

void TestNumericHelpers::powerInt_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<uint>("n");
    QTest::addColumn<double>("expected");
    // The exponent is unsigned. Any x to the power 0, including 0, is 1, and an odd power keeps
    // the sign: (-3)^3 = -27.
    QTest::newRow("2^10") << 2.0 << 10u << 1024.0;
    QTest::newRow("2^1") << 2.0 << 1u << 2.0;
    // The product started from x and multiplied n - 1 more times, so n = 0 still gave x
    // instead of 1.
    QTest::newRow("2^0 is 1") << 2.0 << 0u << 1.0;
    QTest::newRow("0^0 is 1") << 0.0 << 0u << 1.0;
    QTest::newRow("(-3)^3") << -3.0 << 3u << -27.0;
    QTest::newRow("0.5^2") << 0.5 << 2u << 0.25;
}

void TestNumericHelpers::powerInt()
{
    QFETCH(double, x);
    QFETCH(uint, n);
    QFETCH(double, expected);
    QCOMPARE(::powerInt(x, n), expected);
}

using Points = QList<QPoint>;

void TestNumericHelpers::middlePoint_data()
{
    QTest::addColumn<Points>("points");
    QTest::addColumn<QPoint>("expected");
    // Each coordinate's mean truncates toward zero: (1+2)/2 = 1.5 gives 1, and (-1-2)/2 = -1.5
    // gives -1.
    QTest::newRow("(1,1) (2,2)") << Points {{1, 1}, {2, 2}} << QPoint(1, 1);
    QTest::newRow("negative truncates toward zero")
        << Points {{-1, -1}, {-2, -2}} << QPoint(-1, -1);
    // kIntMax + (kIntMax - 2) exceeds int, yet the expected midpoint kIntMax - 1 is exact, so the
    // sum has to be formed in a wider type.
    QTest::newRow("large coordinates")
        << Points {{kIntMax, kIntMax}, {kIntMax - 2, kIntMax}} << QPoint(kIntMax - 1, kIntMax);
    QTest::newRow("int extremes") << Points {{kIntMin, kIntMax}, {kIntMin, kIntMax}}
                                  << QPoint(kIntMin, kIntMax);
}

void TestNumericHelpers::middlePoint()
{
    QFETCH(Points, points);
    QFETCH(QPoint, expected);
    // The two-point, QList and WkList overloads must agree on every row.
    QCOMPARE(::middlePoint(points[0], points[1]), expected);
    QCOMPARE(::middlePoint(points), expected);
    QCOMPARE(::middlePoint(WkList<QPoint>(points)), expected);
    // An empty list divided 0 by 0 and converted the NaN to int (undefined behaviour);
    // the origin is returned instead.
    QCOMPARE(::middlePoint(Points {}), QPoint(0, 0));
    // For three points: x = (0+3+3)/3 = 2, y = (0+3+0)/3 = 1.
    QCOMPARE(::middlePoint(Points {{0, 0}, {3, 3}, {3, 0}}), QPoint(2, 1));
}

void TestNumericHelpers::pointDistances_data()
{
    QTest::addColumn<QPoint>("a");
    QTest::addColumn<QPoint>("b");
    QTest::addColumn<double>("expected");
    QTest::addColumn<QPoint>("delta");
    // For (4, 6) and (1, 2) the delta is a - b = (3, 4), and the distance is sqrt(9 + 16) = 5. In
    // the next row, 46341^2 = 2147488281 is more than kIntMax = 2147483647, so the squares have to
    // be formed outside int.
    QTest::newRow("3-4-5") << QPoint(4, 6) << QPoint(1, 2) << 5.0 << QPoint(3, 4);
    // The squares were formed in int: from a difference of 46341 on they overflowed and the
    // square root of a negative sum came out NaN.
    QTest::newRow("square past int range")
        << QPoint(46341, 0) << QPoint(0, 0) << 46341.0 << QPoint(46341, 0);
    // Each axis spans kIntMax - kIntMin = 4294967295, so the distance is sqrt(2) times that. The
    // delta row expects that difference reduced modulo 2^32, which gives -1.
    QTest::newRow("opposite corners") << QPoint(kIntMax, kIntMax) << QPoint(kIntMin, kIntMin)
                                      << std::sqrt(2.0) * 4294967295.0 << QPoint(-1, -1);
}

void TestNumericHelpers::pointDistances()
{
    QFETCH(QPoint, a);
    QFETCH(QPoint, b);
    QFETCH(double, expected);
    QFETCH(QPoint, delta);
    QCOMPARE(::distance(a, b), expected);
    QCOMPARE(::distance(b, a), expected);
    // The reference differences are formed in double, so they stay exact at the int extremes.
    QCOMPARE(distanceX(a, b), std::abs(double(a.x()) - double(b.x())));
    QCOMPARE(distanceY(b, a), std::abs(double(a.y()) - double(b.y())));
    QCOMPARE(deltaPoint(a, b), delta);
}

// No QCoreApplication is created, which is enough here because these cases use neither signals nor
// an event loop.
QTEST_APPLESS_MAIN(TestNumericHelpers)
#include "tst_numerichelpers.moc"
