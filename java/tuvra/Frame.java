package tuvra;

/** One frame of a {@link FrameStream}. */
public final class Frame {
    private final int[] pixels;
    private final long sequence;
    private final long captureNanos;
    private final long dropped;

    Frame(int[] pixels, long sequence, long captureNanos, long dropped) {
        this.pixels = pixels;
        this.sequence = sequence;
        this.captureNanos = captureNanos;
        this.dropped = dropped;
    }

    /**
     * The frame's pixels (the array itself, not a copy).
     *
     * @return {@link VuroCamera#WIDTH} x {@link VuroCamera#HEIGHT} pixels row after row, each
     *     0x00RRGGBB
     */
    public int[] pixels() {
        return pixels;
    }

    /** @return 1 for the stream's first frame, one more for each frame the camera captured */
    public long sequence() {
        return sequence;
    }

    /** @return when the camera delivered the frame, on the clock of {@link System#nanoTime()} */
    public long captureNanos() {
        return captureNanos;
    }

    /** @return how many frames of the stream, up to this one, the program never got */
    public long dropped() {
        return dropped;
    }
}
