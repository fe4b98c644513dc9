#pragma once

#include "foundation/wklist.h"

#include <QList>
#include <QPoint>

#include <vector>

// Small stateless numeric helpers: statistics over value lists, clamping, angle wrapping, list
// conversion and scaling, moving-average smoothing and plane-point arithmetic. Any thread may call
// any of them; only multiplyVectorInplace and the out-parameters change what the caller passes.
// Counts are the list size read as int.

// Mean; 0 for an empty list. int: the sum divided by the count, truncated toward zero (the sum
// is formed in 64 bits, so long lists of large values do not overflow). float: each value is
// divided by the count before it is added. double: the sum in list order divided by the count.
int average(const QList<int> &values);
float average(const QList<float> &values);
float average(const std::vector<float> &values);
double average(const QList<double> &values);
double average(const std::vector<double> &values);

// Sum in list order; 0 for an empty list.
double sum(const QList<double> &values);

// Smallest and largest element. Empty input leaves min and max untouched; a NaN element never
// replaces a bound (a NaN first element therefore stays in both).
void minmax(const QList<int> &values, int &min, int &max);
void minmax(const std::vector<int> &values, int &min, int &max);
void minmax(const QList<float> &values, float &min, float &max);
void minmax(const std::vector<float> &values, float &min, float &max);
void minmax(const QList<double> &values, double &min, double &max);
void minmax(const std::vector<double> &values, double &min, double &max);

// Mean, sample variance (divided by n - 1) and standard deviation, written through the pointers
// (a null pointer is skipped). An empty list gives three zeros; one value gives NaN variance and
// deviation (0 / 0).
void m_d_cko(const QList<float> &values, float *mean, float *variance, float *deviation);
void m_d_cko(const QList<double> &values, double *mean, double *variance, double *deviation);

// Median of a private copy; 0 for an empty list; the mean of the two middle values for an even
// count. NaN values sort after every number.
float median(QList<float> values);
float median(std::vector<float> values);
double median(QList<double> values);
double median(std::vector<double> values);
// Median of values[center - halfWidth .. center + halfWidth]; 0 unless that window lies wholly
// inside the list.
double medianParams(QList<double> values, unsigned center, unsigned halfWidth);

// Trailing-edge moving average of the given window that keeps the length: element i is the mean
// of values i .. i + window - 1, the last window - 1 positions repeat the final mean. A window of
// 1 or less, or not smaller than the count, returns the input. int: integer division.
QList<int> smoothenVector(const QList<int> &values, int window);
QList<float> smoothenVector(const QList<float> &values, int window);
QList<double> smoothenVector(const QList<double> &values, int window);

QList<float> multiplyVector(const QList<float> &values, float k);
QList<double> multiplyVector(const QList<double> &values, double k);
void multiplyVectorInplace(QList<float> &values, float k);
void multiplyVectorInplace(QList<double> &values, double k);

QList<float> convertVectorDoubleToFloat(const QList<double> &values);
QList<double> convertVectorFloatToDouble(const QList<float> &values);
std::vector<float> stdVectorDoubleToFloat(const std::vector<double> &values);

// min when value < min, else max when value > max, else value (min wins when min > max).
int limit(int value, int min, int max);
float limit(float value, float min, float max);
double limit(double value, double min, double max);
int cropToMinMax(int value, int min, int max);
double cropToMinMax(double value, double min, double max);

// Angle wrapping in degrees by whole turns of 360: first up while below the low bound, then down
// while above the high bound (with high - low < 360 the result can end below low). Any finite
// angle, however large, comes into range. NaN or infinite input (angle or bounds) gives NaN.
double limitAngle180(double angle); // result in [-180, 180]
double limitAngle360(double angle); // result in [0, 360]
double limitAngle(double angle, double low, double high);

// x to the power n by repeated multiplication; n = 0 gives 1.
double powerInt(double x, unsigned n);

// Midpoint in integer arithmetic, truncated toward zero (64-bit sums, no overflow).
QPoint middlePoint(const QPoint &a, const QPoint &b);
// Mean of the points (sums as doubles, truncated to int); QPoint(0, 0) for an empty list.
QPoint middlePoint(const QList<QPoint> &points);
QPoint middlePoint(WkList<QPoint> points);
// a - b (wraps modulo 2^32 where the difference exceeds int).
QPoint deltaPoint(const QPoint &a, const QPoint &b);
// Euclidean distance; formed in double, so far-apart points do not overflow.
double distance(const QPoint &a, const QPoint &b);
double distanceX(const QPoint &a, const QPoint &b);
double distanceY(const QPoint &a, const QPoint &b);
