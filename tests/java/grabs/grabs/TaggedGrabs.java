package grabs;

import java.io.File;
import java.util.Arrays;
import tuvra.TuvraException;
import tuvra.VuroCamera;

/**
 * Grabs frames from the virtual webcam with frame tags on and counts those that are this program's
 * own and whole. Arguments: the number of grabs. Exits with 0 when every frame was its own.
 */
public final class TaggedGrabs {
    private static final int FRAME_BYTES = VuroCamera.WIDTH * VuroCamera.HEIGHT * 3;
    private static final int TAG_BYTES = 16;

    private TaggedGrabs() {}

    public static void main(String[] args) throws Exception {
        int count = Integer.parseInt(args[0]);
        long id = Long.parseLong(System.getenv("VWEBCAM_TAG"));
        long self = Long.parseLong(new File("/proc/self").getCanonicalFile().getName());
        int own = 0;
        int foreign = 0;
        int torn = 0;
        int none = 0;
        for (int i = 0; i < count; i++) {
            int[] frame;
            try {
                frame = VuroCamera.grab();
            } catch (TuvraException e) {
                none++;
                continue;
            }
            long[] head = tag(frame, 0);
            if (!Arrays.equals(head, tag(frame, FRAME_BYTES - TAG_BYTES))) {
                torn++;
            } else if (head[0] != id || head[2] != self) {
                foreign++;
            } else {
                own++;
            }
        }
        System.err.println(
                "grabs: own " + own + " foreign " + foreign + " torn " + torn + " null " + none);
        System.exit(own == count ? 0 : 1);
    }

    /** The tag's four little-endian words at this byte of the frame (blue, green, red bytes). */
    private static long[] tag(int[] frame, int offset) {
        long[] words = new long[4];
        for (int i = 0; i < TAG_BYTES; i++) {
            int at = offset + i;
            long value = (frame[at / 3] >> (8 * (at % 3))) & 0xff;
            words[i / 4] |= value << (8 * (i % 4));
        }
        return words;
    }
}
