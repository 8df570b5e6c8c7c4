#!/usr/bin/python3
"""Writes the reference arrays that the residual tests compare against.

An independent formulation in double precision: the periodic wavelet transform as a matrix
product (its inverse is the transpose, the filter being orthonormal), window sums by explicit
shifts of a zero-padded array, and numpy's FFT.

Run from this folder with a Python that has numpy:  /usr/bin/python3 make_golden.py
"""
import numpy as np

H = [0.2303778, 0.7148466, 0.6308808, -0.0279838,
     -0.1870348, 0.0308414, 0.0328830, -0.0105974]
H = [float(np.float32(v)) for v in H]


def lcg(count, seed):
    state = seed
    out = np.empty(count)
    for i in range(count):
        state = (state * 1103515245 + 12345) % 2**31
        out[i] = state / 2**31
    return out


def save(name, array, fmt):
    with open(name, "w") as f:
        f.write("%d %d\n" % array.shape)
        for row in array:
            f.write(" ".join(fmt % v for v in row) + "\n")


def analysis_matrix(n):
    a = np.zeros((n, n))
    half = n // 2
    for k in range(half):
        for j in range(8):
            a[k, (2 * k + j) % n] += H[j]
            a[half + k, (2 * k + j) % n] += (-1) ** j * H[7 - j]
    return a


def window_mean(q, k):
    r = k // 2
    padded = np.pad(q, r)
    total = np.zeros_like(q)
    for dy in range(k):
        for dx in range(k):
            total += padded[dy:dy + q.shape[0], dx:dx + q.shape[1]]
    return total * float(np.float32(1.0 / (k * k)))


def wiener(b, v):
    q = b * b
    var = np.maximum(window_mean(q, 3) - v, 0)
    for k in (5, 7, 9):
        var = np.minimum(var, np.maximum(window_mean(q, k) - v, 0))
    return b * v / (var + v)


def wavelet_residual(image, levels=4, sigma=2.0):
    rows, cols = image.shape
    m = 2 ** levels
    hp = int(np.ceil((rows + 2) / m) * m)
    wp = int(np.ceil((cols + 2) / m) * m)
    top = int(np.ceil((hp - rows) / 2))
    left = int(np.ceil((wp - cols) / 2))
    padded = np.pad(image, ((top, hp - rows - top), (left, wp - cols - left)), mode="symmetric")

    coeffs = padded.copy()
    mats = []
    ch, cw = hp, wp
    for _ in range(levels):
        ar, ac = analysis_matrix(ch), analysis_matrix(cw)
        mats.append((ar, ac))
        coeffs[:ch, :cw] = ar @ coeffs[:ch, :cw] @ ac.T
        ch //= 2
        cw //= 2

    v = sigma * sigma
    ch, cw = hp, wp
    for _ in range(levels):
        h2, w2 = ch // 2, cw // 2
        coeffs[:h2, w2:cw] = wiener(coeffs[:h2, w2:cw], v)
        coeffs[h2:ch, :w2] = wiener(coeffs[h2:ch, :w2], v)
        coeffs[h2:ch, w2:cw] = wiener(coeffs[h2:ch, w2:cw], v)
        ch, cw = h2, w2
    coeffs[:ch, :cw] = 0

    for ar, ac in reversed(mats):
        ch, cw = ar.shape[0], ac.shape[0]
        coeffs[:ch, :cw] = ar.T @ coeffs[:ch, :cw] @ ac
    return coeffs[top:top + rows, left:left + cols]


def decorrelate(x):
    z = np.zeros_like(x)
    for p in (0, 1):
        for q in (0, 1):
            s = x[p::2, q::2] - x[p::2, q::2].mean()
            z[p::2, q::2] = s - s.mean(axis=0, keepdims=True) - s.mean(axis=1, keepdims=True)
    sigma = z.std()
    spectrum = np.fft.fft2(z)
    mag = np.abs(spectrum) / np.sqrt(z.size)
    att = wiener(mag, sigma * sigma)
    zero = mag == 0
    mag[zero] = 1
    att[zero] = 0
    return np.fft.ifft2(spectrum * att / mag).real


def main():
    rows, cols = 40, 56
    r, c = np.mgrid[0:rows, 0:cols]
    scene = 120 + 50 * np.sin(r / 5.0) * np.cos(c / 7.0) + 30 * (((r // 8) + (c // 8)) % 2)
    noise = (lcg(rows * cols, 7).reshape(rows, cols) - 0.5) * 24
    image = np.clip(np.round(scene + noise), 0, 255)
    save("residual_input.txt", image, "%d")
    save("residual_golden.txt", wavelet_residual(image), "%.9g")

    rows, cols = 36, 50
    r, c = np.mgrid[0:rows, 0:cols]
    x = (lcg(rows * cols, 11).reshape(rows, cols) - 0.5) * 4
    x += 0.8 * np.sin(2 * np.pi * c / 5.0) + 0.3 * (r % 3) + 0.05 * r + 1.5
    x = x.astype(np.float32).astype(np.float64)
    save("decorrelation_input.txt", x, "%.9g")
    save("decorrelation_golden.txt", decorrelate(x), "%.9g")


if __name__ == "__main__":
    main()
