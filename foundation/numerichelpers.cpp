/*
 * Each public overload forwards to one template in the anonymous namespace, so the QList,
 * std::vector and WkList variants of a helper share one body. The int average, sum, limitAngle,
 * powerInt and the point functions are written out directly. The templates keep no state. scaled
 * reuses the public multiplyVectorInplace on a copy, so the copying and in-place scalers always
 * agree.
 */
#include "foundation/numerichelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Narrows the size to int. Each averaging template checks n <= 0 before dividing, so an empty list
// never divides by zero.
template <typename Container> int countOf(const Container &values)
{
    return int(values.size());
}

// Dividing each value before adding keeps the running total no larger in magnitude than the
// largest value, so it cannot overflow where a plain sum could; {3, 5} gives 1.5 + 2.5 = 4.
template <typename T, typename Container> T averageFloat(const Container &values)
{
    const int n = countOf(values);
    if (n <= 0)
        return 0;
    T result = 0;
    for (const T v : values)
        result += v / T(n);
    return result;
}

// A plain sum followed by one division; {1, 2, 4} gives 7 / 3, about 2.333.
template <typename T, typename Container> T averageSum(const Container &values)
{
    const int n = countOf(values);
    if (n <= 0)
        return 0;
    T total = 0;
    for (const T v : values)
        total += v;
    return total / T(n);
}

template <typename T, typename Container> void minmaxOf(const Container &values, T &min, T &max)
{
    // Returning early on empty input avoids calling front(), which an empty container must not be
    // asked for.
    if (values.empty())
        return;
    min = values.front();
    max = values.front();
    // The loop visits the first element again, which changes neither bound.
    for (const T v : values) {
        if (v < min)
            min = v;
        if (v > max)
            max = v;
    }
}

// Works in two passes: the mean first, then the squared distances from it, so the variance never
// comes from subtracting two large, nearly equal sums. {2, 4, 6} gives mean 4, squares 8, variance
// 8 / 2 = 4 and deviation 2.
template <typename T>
void meanVarianceDeviation(const QList<T> &values, T *mean, T *variance, T *deviation)
{
    const int n = countOf(values);
    T m = 0;
    T var = 0;
    T dev = 0;
    if (n > 0) {
        T total = 0;
        for (const T v : values)
            total += v;
        m = total / T(n);
        T squares = 0;
        for (const T v : values)
            squares += (v - m) * (v - m);
        var = squares / T(n - 1); // one value: 0 / 0, NaN by design (no sample variance)
        dev = std::sqrt(var);
    }
    if (mean)
        *mean = m;
    if (variance)
        *variance = var;
    if (deviation)
        *deviation = dev;
}

// Sorts the container in place. The public median overloads take their list by value, so only
// their own copy is reordered.
template <typename T, typename Container> T medianOf(Container &values)
{
    const int n = countOf(values);
    if (n <= 0)
        return 0;
    // NaN breaks the strict weak ordering std::sort needs (it may then read outside the list);
    // ordering NaN after every number keeps the sort sound and numbers where they were.
    std::sort(values.begin(), values.end(), [](T a, T b) {
        if (std::isnan(a))
            return false;
        return std::isnan(b) || a < b;
    });
    // An odd count takes the single middle element; {3, 1, 2} sorts to {1, 2, 3} and gives 2.
    if (n % 2 == 1)
        return values[n / 2];
    // An even count averages the two middle elements; {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives
    // (2 + 3) * 0.5 = 2.5.
    return (values[n / 2 - 1] + values[n / 2]) * T(0.5);
}

// Sum type: int windows add in 64 bits so that the sum cannot overflow; the mean fits in int.
template <typename T> using SumType = std::conditional_t<std::is_integral_v<T>, qint64, T>;

// With {1, 2, 3, 4} and window 2, the first loop makes n - window + 1 = 3 means: 1.5, 2.5, 3.5 for
// double, or 1, 2, 3 for int, since total / window truncates. The tail loop then appends 3.5 (or
// 3) once, bringing the length back to 4.
template <typename T> QList<T> smoothen(const QList<T> &values, int window)
{
    const int n = countOf(values);
    // This guard also means at least one mean is produced, which result.last() below relies on.
    if (window <= 1 || window >= n)
        return values;
    QList<T> result;
    result.reserve(n);
    for (int i = 0; i + window <= n; ++i) {
        SumType<T> total = 0;
        for (int j = i; j < i + window; ++j)
            total += values[j];
        result.append(T(total / window));
    }
    const T last = result.last();
    for (int i = 1; i < window; ++i)
        result.append(last);
    return result;
}

// Scales a copy, so the caller's list is unchanged.
template <typename T> QList<T> scaled(const QList<T> &values, T k)
{
    QList<T> result = values;
    multiplyVectorInplace(result, k);
    return result;
}

template <typename T> void scaleInPlace(QList<T> &values, T k)
{
    // A plain loop over contiguous storage; the compiler vectorises it.
    T *data = values.data();
    const qsizetype n = values.size();
    for (qsizetype i = 0; i < n; ++i)
        data[i] *= k;
}

// To is the produced element type, From the type each input element is read as, and Out the
// result's container template. Each element is converted by a plain cast.
template <typename To, typename From, template <typename...> class Out, typename In>
Out<To> convertAll(const In &values)
{
    Out<To> result;
    result.reserve(values.size());
    for (const From v : values)
        result.push_back(To(v));
    return result;
}

template <typename T> T limitValue(T value, T min, T max)
{
    if (value < min)
        return min;
    if (value > max)
        return max;
    return value;
}

} // namespace

// The 64-bit total is divided once, truncating toward zero; {-3, -4} gives -7 / 2 = -3.
int average(const QList<int> &values)
{
    const int n = countOf(values);
    if (n <= 0)
        return 0;
    qint64 total = 0;
    for (const int v : values)
        total += v;
    return int(total / n);
}

float average(const QList<float> &values)
{
    return averageFloat<float>(values);
}

float average(const std::vector<float> &values)
{
    return averageFloat<float>(values);
}

double average(const QList<double> &values)
{
    return averageSum<double>(values);
}

double average(const std::vector<double> &values)
{
    return averageSum<double>(values);
}

double sum(const QList<double> &values)
{
    double total = 0;
    for (const double v : values)
        total += v;
    return total;
}

void minmax(const QList<int> &values, int &min, int &max)
{
    minmaxOf(values, min, max);
}

void minmax(const std::vector<int> &values, int &min, int &max)
{
    minmaxOf(values, min, max);
}

void minmax(const QList<float> &values, float &min, float &max)
{
    minmaxOf(values, min, max);
}

void minmax(const std::vector<float> &values, float &min, float &max)
{
    minmaxOf(values, min, max);
}

void minmax(const QList<double> &values, double &min, double &max)
{
    minmaxOf(values, min, max);
}

void minmax(const std::vector<double> &values, double &min, double &max)
{
    minmaxOf(values, min, max);
}

void m_d_cko(const QList<float> &values, float *mean, float *variance, float *deviation)
{
    meanVarianceDeviation(values, mean, variance, deviation);
}

void m_d_cko(const QList<double> &values, double *mean, double *variance, double *deviation)
{
    meanVarianceDeviation(values, mean, variance, deviation);
}

float median(QList<float> values)
{
    return medianOf<float>(values);
}

float median(std::vector<float> values)
{
    return medianOf<float>(values);
}

double median(QList<double> values)
{
    return medianOf<double>(values);
}

double median(std::vector<double> values)
{
    return medianOf<double>(values);
}

double medianParams(QList<double> values, unsigned center, unsigned halfWidth)
{
    // 64-bit bounds: center + halfWidth must not wrap around and pass the check.
    const qint64 c = center;
    const qint64 h = halfWidth;
    // With center 2, halfWidth 2 and five values, c - h = 0 and c + h = 4 < 5, so mid(0, 5) takes
    // all five values. Center 1 gives c < h and returns 0.
    if (c < h || c + h >= values.size())
        return 0;
    return median(values.mid(c - h, 2 * h + 1));
}

QList<int> smoothenVector(const QList<int> &values, int window)
{
    return smoothen(values, window);
}

QList<float> smoothenVector(const QList<float> &values, int window)
{
    return smoothen(values, window);
}

QList<double> smoothenVector(const QList<double> &values, int window)
{
    return smoothen(values, window);
}

QList<float> multiplyVector(const QList<float> &values, float k)
{
    return scaled(values, k);
}

QList<double> multiplyVector(const QList<double> &values, double k)
{
    return scaled(values, k);
}

void multiplyVectorInplace(QList<float> &values, float k)
{
    scaleInPlace(values, k);
}

void multiplyVectorInplace(QList<double> &values, double k)
{
    scaleInPlace(values, k);
}

QList<float> convertVectorDoubleToFloat(const QList<double> &values)
{
    return convertAll<float, double, QList>(values);
}

QList<double> convertVectorFloatToDouble(const QList<float> &values)
{
    return convertAll<double, float, QList>(values);
}

std::vector<float> stdVectorDoubleToFloat(const std::vector<double> &values)
{
    return convertAll<float, double, std::vector>(values);
}

int limit(int value, int min, int max)
{
    return limitValue(value, min, max);
}

float limit(float value, float min, float max)
{
    return limitValue(value, min, max);
}

double limit(double value, double min, double max)
{
    return limitValue(value, min, max);
}

int cropToMinMax(int value, int min, int max)
{
    return limitValue(value, min, max);
}

double cropToMinMax(double value, double min, double max)
{
    return limitValue(value, min, max);
}

double limitAngle(double angle, double low, double high)
{
    // Stepping by 360 one turn at a time never ends for an infinite angle (or bound) and takes
    // forever for a huge one; fmod jumps straight to where the steps would stop.
    if (!std::isfinite(angle) || !std::isfinite(low) || !std::isfinite(high))
        return std::numeric_limits<double>::quiet_NaN();
    // r is how far the angle lies below low within one turn, so low + (360 - r) is the first value
    // reachable by whole turns that is not below low; -190 with low -180 gives r = 10 and 170.
    if (angle < low) {
        const double r = std::fmod(low - angle, 360.0);
        // r == 0 means whole turns land exactly on low; -540 with low -180 gives -180.
        angle = r == 0.0 ? low : low + (360.0 - r);
    }
    // The mirror image of the step above, and it runs after it. 370 with high 360 gives r = 10 and
    // 10; 540 with high 180 gives r = 0 and 180.
    if (angle > high) {
        const double r = std::fmod(angle - high, 360.0);
        angle = r == 0.0 ? high : high - (360.0 - r);
    }
    return angle;
}

double limitAngle180(double angle)
{
    return limitAngle(angle, -180.0, 180.0);
}

double limitAngle360(double angle)
{
    return limitAngle(angle, 0.0, 360.0);
}

// Costs n multiplications; x = 2 and n = 3 give 1 * 2 * 2 * 2 = 8.
double powerInt(double x, unsigned n)
{
    double result = 1.0;
    for (unsigned i = 0; i < n; ++i)
        result *= x;
    return result;
}

QPoint middlePoint(const QPoint &a, const QPoint &b)
{
    // Each sum is widened to 64 bits before halving, so INT_MAX and INT_MAX give INT_MAX. The
    // division truncates, so 1 and -2 give 0.
    return QPoint(int((qint64(a.x()) + b.x()) / 2), int((qint64(a.y()) + b.y()) / 2));
}

QPoint middlePoint(const QList<QPoint> &points)
{
    return middlePoint(WkList<QPoint>(points));
}

QPoint middlePoint(WkList<QPoint> points)
{
    // The coordinates add as doubles, and each mean is truncated to int; (0, 0), (1, 1) and (2, 3)
    // give (1, 1), since y is 4 / 3.
    const int n = countOf(points);
    if (n <= 0)
        return QPoint(0, 0);
    double x = 0;
    double y = 0;
    for (const QPoint &p : std::as_const(points)) {
        x += p.x();
        y += p.y();
    }
    return QPoint(int(x / n), int(y / n));
}

QPoint deltaPoint(const QPoint &a, const QPoint &b)
{
    return QPoint(int(qint64(a.x()) - b.x()), int(qint64(a.y()) - b.y()));
}

double distance(const QPoint &a, const QPoint &b)
{
    // Each coordinate is converted to double before subtracting, so even INT_MIN minus INT_MAX is
    // exact.
    const double dx = double(a.x()) - double(b.x());
    const double dy = double(a.y()) - double(b.y());
    return std::sqrt(dx * dx + dy * dy);
}

double distanceX(const QPoint &a, const QPoint &b)
{
    // Uses the same double arithmetic as distance, on one axis only.
    return std::abs(double(a.x()) - double(b.x()));
}

double distanceY(const QPoint &a, const QPoint &b)
{
    return std::abs(double(a.y()) - double(b.y()));
}
