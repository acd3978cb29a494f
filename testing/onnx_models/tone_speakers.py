"""Hand-set weights that make a tone's frequency a speaker, for the diarizers' tiny models.

Test speaker k is a sine at TONES[k] (1000, 2000 or 3000 Hz) under a slow envelope; testing/tone_script.h
writes such scripts. Kernels are KERNEL samples long at SAMPLE_RATE, so every frequency used here falls on an
exact bin: the cos/sin pair of one tone does not see the others. Shared by every diarizer's model set.
"""
import numpy as np

SAMPLE_RATE = 16000
KERNEL = 400
TONES = (1000.0, 2000.0, 3000.0)
OTHER_FREQUENCIES = (500.0, 1500.0, 2500.0, 3500.0, 4500.0)


def tone_kernels(frequencies, length=KERNEL):
    """[2 × len(frequencies), 1, length]: a cosine and a sine row per frequency (unnormalised)."""
    n = np.arange(length)
    rows = []
    for frequency in frequencies:
        phase = 2 * np.pi * frequency * n / SAMPLE_RATE
        rows += [np.cos(phase), np.sin(phase)]
    return np.array(rows, dtype=np.float32)[:, None, :]


def pair_sums(count):
    """[count, 2 × count, 1]: adds each cosine/sine pair of squares into one power."""
    weights = np.zeros((count, 2 * count, 1), dtype=np.float32)
    for k in range(count):
        weights[k, 2 * k, 0] = weights[k, 2 * k + 1, 0] = 1
    return weights


def powerset_signs(speakers=3):
    """[speakers, 8]: +1 where local speaker k belongs to the powerset class, else −1 (classes: none, 0, 1, 2,
    0+1, 0+2, 1+2, 0+1+2)."""
    classes = [(), (0,), (1,), (2,), (0, 1), (0, 2), (1, 2), (0, 1, 2)]
    return np.array([[1.0 if k in members else -1.0 for members in classes] for k in range(speakers)],
                    dtype=np.float32)


def orthonormal_basis(size=256, seed=7):
    """Columns of a fixed orthonormal basis of R^size; the first len(TONES) columns are the speakers'
    directions, the next len(OTHER_FREQUENCIES) those of the other filter rows."""
    q, _ = np.linalg.qr(np.random.default_rng(seed).normal(size=(size, size)))
    return q.astype(np.float64)


def embedding_projection(basis):
    """[8, 256]: the filter rows of the tones onto the speakers' directions, the other rows onto their own
    directions scaled by 0.1."""
    rows = [basis[:, k] for k in range(len(TONES))]
    rows += [0.1 * basis[:, len(TONES) + j] for j in range(len(OTHER_FREQUENCIES))]
    return np.array(rows, dtype=np.float32)


def plda_psi(dimension=128):
    """The across-speaker variance of each rho dimension: 5·e^(−d/32) + 0.1."""
    d = np.arange(dimension)
    return (5 * np.exp(-d / 32) + 0.1).astype(np.float32)
