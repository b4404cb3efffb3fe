package tuvra;

/**
 * The library's diagnostic lines on standard output: the robot's and the camera head's {@code
 * VNET open failed}, and the lines the camera grab prints for every frame ({@code Using
 * /dev/video0} ... {@code memcpy frame 0 at offset 0}, and its error lines).
 *
 * <p>They are on by default, unless the environment holds {@code TUVRA_DIAGNOSTICS=off} when the
 * library is loaded; {@link #setEnabled(boolean)} switches them for the whole process, from any
 * thread. Failures are reported by {@link TuvraException} whether or not the lines are on. The
 * lines keep their place among the program's own output: each call that prints flushes both.
 *
 * <pre>{@code
 * Diagnostics.setEnabled(false);           // no lines from the grabs below
 * int[] frame = VuroCamera.grab();
 * }</pre>
 */
public final class Diagnostics {
    private Diagnostics() {}

    /** @return whether the library prints its diagnostic lines */
    public static boolean enabled() {
        NativeLibrary.load();
        return enabledN();
    }

    /** @param on true to print the diagnostic lines, false to silence them */
    public static void setEnabled(boolean on) {
        NativeLibrary.load();
        setEnabledN(on);
    }

    static native boolean enabledN();

    static native void setEnabledN(boolean on);
}
