package tuvra;

/** A limits class without its field max. */
public class TuvraMotorLimits {
    public int min;
}
