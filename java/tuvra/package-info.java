/**
 * The Java API of the Tuvra robot: {@link tuvra.Tuvra} (the robot), {@link tuvra.VuroCamera} (the
 * pan-tilt camera head, the webcam and spot tracking) and {@link tuvra.FrameStream}.
 *
 * <p><b>The native library.</b> The first call that needs {@code libjtuvra.so} loads it, from the
 * first of these that there is:
 * <ol>
 *   <li>the file that the system property {@code tuvra.library} names;
 *   <li>{@code libjtuvra.so} in a folder on {@code java.library.path}, such as the one that the
 *       {@code jtuvra} package installs: an installed library always wins;
 *   <li>the library for this machine that the jar carries, under
 *       {@code tuvra/native/linux-ARCH/} with {@code ARCH} as the system property {@code os.arch}
 *       names it ({@code arm} on the board, {@code amd64} on a PC), through a temporary copy
 *       that is deleted once it is loaded. The copy is made in a new folder that only its
 *       owner may enter, readable by its owner only, in {@code java.io.tmpdir} or in the
 *       folder that the system property {@code tuvra.native.tmpdir} names: set it when the
 *       temporary folder cannot hold code to run (a file system mounted {@code noexec}; the
 *       {@link java.lang.UnsatisfiedLinkError} then says so).
 * </ol>
 * With none of them, the call throws {@link java.lang.UnsatisfiedLinkError}. The library needs
 * the board's {@code libvurobot.so} on the system's library search path.
 */
package tuvra;
