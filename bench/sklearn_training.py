#!/usr/bin/python3
"""The reference of bench_recognition: scikit-learn doing the classifier's training on the same
shape of data (states x windows x channels x bins): standardisation, PCA of every channel's
bins, LDA of the joined projections, k nearest neighbours fitted and every training window
classified by the others. Prints the fastest of several runs in seconds, or nothing when
scikit-learn is missing.

Usage: sklearn_training.py states windows channels bins [repeats]
"""
import os
import sys
import time

# One thread, as the classifier trains on one: a threaded BLAS on a shared machine only adds
# contention to figures this small.
for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[variable] = "1"

try:
    import numpy as np
    from sklearn.decomposition import PCA
    from sklearn.discriminant_analysis import LinearDiscriminantAnalysis
    from sklearn.neighbors import KNeighborsClassifier
    from sklearn.preprocessing import StandardScaler
except ImportError:
    sys.exit(0)

states, windows, channels, bins = (int(a) for a in sys.argv[1:5])
repeats = int(sys.argv[5]) if len(sys.argv) > 5 else 20
rng = np.random.default_rng(1)

# The bench's recipe: each state raises its own bins in every channel, with noise around it.
labels = np.repeat(np.arange(1, states + 1), windows)
raised = ((np.arange(bins) // 6) % 4)[None, None, :] == (labels % 4)[:, None, None]
level = 1.0 + raised * 1.0 + 0.1 * np.arange(channels)[None, :, None]
x = (level * (0.6 + 0.8 * rng.random((len(labels), channels, bins)))).astype(np.float32)
x = x.reshape(len(labels), channels * bins)


def train():
    z = StandardScaler().fit_transform(x)
    joined = np.hstack([PCA(n_components=4, svd_solver="full").fit_transform(
        z[:, c * bins:(c + 1) * bins]) for c in range(channels)])
    y = LinearDiscriminantAnalysis(n_components=states - 1, solver="eigen").fit(
        joined, labels).transform(joined)
    knn = KNeighborsClassifier(n_neighbors=10, algorithm="brute").fit(y, labels)
    neighbours = knn.kneighbors(y, n_neighbors=11, return_distance=False)[:, 1:]
    votes = labels[neighbours]
    return votes


train()
best = float("inf")
for _ in range(repeats):
    start = time.perf_counter()
    train()
    best = min(best, time.perf_counter() - start)
print(f"{best:.9f}")
