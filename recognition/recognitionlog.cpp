/*
 * Defines the logging category that the header declares for the recognition code.
 */
#include "recognition/recognitionlog.h"

Q_LOGGING_CATEGORY(lcRecognition, "orvex.recognition")
